"""Keys of their own for the characters a walk types, made once.

xdotool types a character the keyboard has no key for by lending it a spare
key: it changes the keymap, presses the key and changes the keymap back, for
every keystroke. The program reads each key against the keymap of the moment
it reads it, so on a busy machine a character came out as another one of the
text, or not at all. Here every such character gets a free key code of its
own, once, before it is typed; the keymap then stays as it is, and xdotool
presses that key like any other."""
import ctypes
import ctypes.util
import os

_names = {}  # character → the name of its keysym, as xdotool takes it


def _x11():
    x = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]
    x.XDisplayKeycodes.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int)]
    x.XGetKeyboardMapping.restype = ctypes.POINTER(ctypes.c_ulong)
    x.XGetKeyboardMapping.argtypes = [ctypes.c_void_p, ctypes.c_ubyte, ctypes.c_int, ctypes.POINTER(ctypes.c_int)]
    x.XChangeKeyboardMapping.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int,
                                         ctypes.POINTER(ctypes.c_ulong), ctypes.c_int]
    x.XKeysymToString.restype = ctypes.c_char_p
    x.XKeysymToString.argtypes = [ctypes.c_ulong]
    x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x.XFree.argtypes = [ctypes.c_void_p]
    return x


def _keysym(ch):
    """The keysym of a character: Latin-1 ones are their own code, others U+ plus 0x1000000."""
    code = ord(ch)
    return code if 0x20 <= code <= 0x7E or 0xA0 <= code <= 0xFF else 0x1000000 + code


def _mapping(x, display):
    """The keyboard's first key code, its keysyms per code and all its keysyms."""
    low, high = ctypes.c_int(), ctypes.c_int()
    x.XDisplayKeycodes(display, ctypes.byref(low), ctypes.byref(high))
    per = ctypes.c_int()
    count = high.value - low.value + 1
    syms = x.XGetKeyboardMapping(display, low.value, count, ctypes.byref(per))
    try:
        return low.value, per.value, [syms[i] for i in range(count * per.value)]
    finally:
        x.XFree(syms)


def make_keys(*texts):
    """Gives every character of the texts that the keyboard has no key for a
    key of its own. A walk does it before it starts the program, which then
    reads the keymap once."""
    missing = sorted({ch for text in texts for ch in text if ch not in _names})
    if missing:
        _bind(missing)


def key_names(text):
    """The keysym names that type text with xdotool's key command."""
    make_keys(text)
    return [_names[ch] for ch in text]


def _bind(chars):
    x = _x11()
    display = x.XOpenDisplay(os.environ.get("DISPLAY", "").encode() or None)
    if not display:
        raise RuntimeError("the X server cannot be reached")
    try:
        low, per, syms = _mapping(x, display)
        unbound = [ch for ch in chars if _keysym(ch) not in syms]
        free = [low + i for i in range(len(syms) // per) if not any(syms[i * per:(i + 1) * per])]
        if len(free) < len(unbound):
            raise RuntimeError(f"{len(unbound)} characters to type and only {len(free)} free key codes")
        for ch, code in zip(unbound, free):
            syms = (ctypes.c_ulong * 2)(_keysym(ch), _keysym(ch))
            x.XChangeKeyboardMapping(display, code, 2, syms, 1)
        x.XSync(display, 0)
        for ch in chars:
            name = x.XKeysymToString(_keysym(ch))
            _names[ch] = name.decode() if name else f"U{ord(ch):04X}"
    finally:
        x.XCloseDisplay(display)
