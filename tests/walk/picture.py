"""Screen pictures of the test's X server as PNG files, with nothing but the
standard library: the X library (through ctypes) reads the screen, this crops
and encodes it.

The pixels are read from the root window, as the screen shows them. `xwd` is
not used: under a window manager it reads a dialog's own window black, while
the frame around it reads right; the screen shows the dialog painted."""
import ctypes
import ctypes.util
import os
import struct
import subprocess
import zlib


class _Image(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int),
                ("red_mask", ctypes.c_ulong), ("green_mask", ctypes.c_ulong), ("blue_mask", ctypes.c_ulong)]


class _Attributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("visual", ctypes.c_void_p),
                ("root", ctypes.c_ulong), ("window_class", ctypes.c_int), ("bit_gravity", ctypes.c_int),
                ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
                ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong),
                ("map_installed", ctypes.c_int), ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]


def _x11():
    x = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]
    x.XDefaultRootWindow.restype = ctypes.c_ulong
    x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(_Attributes)]
    x.XTranslateCoordinates.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                        ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int),
                                        ctypes.POINTER(ctypes.c_ulong)]
    x.XGetImage.restype = ctypes.POINTER(_Image)
    x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                            ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
    x.XDestroyImage.argtypes = [ctypes.POINTER(_Image)]
    return x


def _area(x, display, root, window):
    """The part of the screen the window covers (all of it for the root)."""
    attributes = _Attributes()
    if not x.XGetWindowAttributes(display, root, ctypes.byref(attributes)):
        raise RuntimeError("the screen's size cannot be read")
    screen_w, screen_h = attributes.width, attributes.height
    if window == "-root":
        return 0, 0, screen_w, screen_h
    target = int(window, 0)
    if not x.XGetWindowAttributes(display, target, ctypes.byref(attributes)):
        raise RuntimeError(f"no window {window}")
    left, top, child = ctypes.c_int(), ctypes.c_int(), ctypes.c_ulong()
    x.XTranslateCoordinates(display, target, root, 0, 0, ctypes.byref(left), ctypes.byref(top), ctypes.byref(child))
    x0, y0 = max(left.value, 0), max(top.value, 0)
    x1 = min(left.value + attributes.width, screen_w)
    y1 = min(top.value + attributes.height, screen_h)
    if x1 <= x0 or y1 <= y0:
        raise RuntimeError(f"the window {window} is off the screen")
    return x0, y0, x1 - x0, y1 - y0


def screen(window="-root"):
    """The pixels of the screen, or of the part one window (by its X id)
    covers, as the screen shows them: (pixels, width, height, line bytes,
    byte order, bytes a pixel), rows of blue, green, red (and a pad byte)."""
    x = _x11()
    display = x.XOpenDisplay(os.environ.get("DISPLAY", "").encode() or None)
    if not display:
        raise RuntimeError("the X server cannot be reached")
    try:
        root = x.XDefaultRootWindow(display)
        left, top, width, height = _area(x, display, root, window)
        image = x.XGetImage(display, root, left, top, width, height, 0xFFFFFFFF, 2)  # ZPixmap
        if not image:
            raise RuntimeError("the screen cannot be read")
        try:
            shape = image.contents
            step = shape.bits_per_pixel // 8
            if step not in (3, 4) or shape.red_mask != 0xFF0000 or shape.blue_mask != 0xFF:
                raise RuntimeError(f"the screen has {shape.bits_per_pixel} bits a pixel, masks "
                                   f"{shape.red_mask:x}/{shape.green_mask:x}/{shape.blue_mask:x}; 24-bit RGB expected")
            pixels = ctypes.string_at(shape.data, shape.bytes_per_line * shape.height)
            return pixels, shape.width, shape.height, shape.bytes_per_line, shape.byte_order, step
        finally:
            x.XDestroyImage(image)
    finally:
        x.XCloseDisplay(display)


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
