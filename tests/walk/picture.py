"""Screen pictures of the test's X server as PNG files, with nothing but the
standard library: `xwd` dumps the screen, this crops and encodes it."""
import struct
import subprocess
import zlib


def screen(window="-root"):
    """The pixels of the screen, or of one window by its X id: a window is read
    from its own contents (the root's picture of a later window can come out
    black on a server without a compositor)."""
    where = ["-root"] if window == "-root" else ["-id", window]
    dump = subprocess.run(["xwd", *where, "-silent"], check=True, capture_output=True).stdout
    header = struct.unpack(">25I", dump[:100])
    size, width, height = header[0], header[4], header[5]
    byte_order, bits_per_pixel, line_bytes, colours = header[7], header[11], header[12], header[19]
    if bits_per_pixel not in (24, 32):
        raise RuntimeError(f"the screen has {bits_per_pixel} bits a pixel; 24 or 32 expected")
    return dump[size + colours * 12:], width, height, line_bytes, byte_order, bits_per_pixel // 8


def save_window(path, title):
    """Saves the top-level window of this exact title."""
    found = subprocess.run(["xdotool", "search", "--name", f"^{title}$"], check=True, capture_output=True, text=True)
    save(path, window=found.stdout.split()[-1])


def save(path, box=None, window="-root"):
    """Saves the screen (or a window), or the part of it inside box = (x, y, width, height)."""
    pixels, width, height, line_bytes, byte_order, step = screen(window)
    x0, y0, w, h = box if box else (0, 0, width, height)
    x0, y0 = max(x0, 0), max(y0, 0)
    w, h = min(w, width - x0), min(h, height - y0)
    rows = []
    for y in range(y0, y0 + h):
        line = pixels[y * line_bytes + x0 * step: y * line_bytes + (x0 + w) * step]
        out = bytearray(b"\0")
        for x in range(w):
            pixel = line[step * x: step * x + step]
            if byte_order != 0:
                pixel = pixel[::-1][step - 3:] if step == 4 else pixel[::-1]
            out += bytes((pixel[2], pixel[1], pixel[0]))
        rows.append(bytes(out))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)) \
        + chunk(b"IDAT", zlib.compress(b"".join(rows), 9)) + chunk(b"IEND", b"")
    with open(path, "wb") as file:
        file.write(png)
