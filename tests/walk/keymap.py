"""Keys of their own for the characters a walk types.

xdotool types a character the keyboard has no key for by lending it a spare
key: it changes the keymap, presses the key and changes the keymap back, for
every keystroke. The program reads each key against the keymap of the moment
it reads it, so on a busy machine a character came out as another one of the
text, or not at all. Here every such character gets a key code of its own
before it is typed, and keeps it while it is typed; xdotool presses that key
like any other.

The key codes lent are the ones with no key at all and those that carry only
the vendor keys (volume, browser, mail …) the walks never press. When there
are not enough for a text, the codes of characters typed earlier and not in
this text are lent again: a walk types one text at a time and waits for it to
arrive, so no key of an earlier text is still on its way."""
import ctypes
import ctypes.util
import os

_names = {}  # character → the name of its keysym, as xdotool takes it
_codes = {}  # character → the key code lent to it
VENDOR_KEYS = range(0x1008FF00, 0x10090000)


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
    key of its own. A walk that does it before it starts the program changes
    the keymap only then."""
    wanted = {ch for text in texts for ch in text}
    missing = sorted(ch for ch in wanted if ch not in _names)
    if missing:
        _bind(missing, wanted)


def key_names(text):
    """The keysym names that type text with xdotool's key command."""
    make_keys(text)
    return [_names[ch] for ch in text]


def _spare(low, per, syms, wanted):
    """The key codes that can be lent: none of the walks' keys is on them,
    nor a character wanted now."""
    spare = []
    for i in range(len(syms) // per):
        code = low + i
        on = [sym for sym in syms[i * per:(i + 1) * per] if sym]
        lent = [ch for ch, lent_code in _codes.items() if lent_code == code]
        if lent:
            if not any(ch in wanted for ch in lent):
                spare.append(code)
        elif all(sym in VENDOR_KEYS for sym in on):
            spare.append(code)
    # Codes never lent first, then those of characters typed longest ago.
    order = list(_codes.values())
    return sorted(spare, key=lambda code: order.index(code) if code in order else -1)


def _bind(chars, wanted):
    x = _x11()
    display = x.XOpenDisplay(os.environ.get("DISPLAY", "").encode() or None)
    if not display:
        raise RuntimeError("the X server cannot be reached")
    try:
        low, per, syms = _mapping(x, display)
        unbound = [ch for ch in chars if _keysym(ch) not in syms]
        spare = _spare(low, per, syms, wanted)
        if len(spare) < len(unbound):
            raise RuntimeError(f"{len(unbound)} characters to type at once and only {len(spare)} key codes to lend")
        for ch, code in zip(unbound, spare):
            for old in [other for other, lent in _codes.items() if lent == code]:
                del _codes[old]
                del _names[old]
            both = (ctypes.c_ulong * 2)(_keysym(ch), _keysym(ch))
            x.XChangeKeyboardMapping(display, code, 2, both, 1)
            _codes[ch] = code
        x.XSync(display, 0)
        for ch in chars:
            name = x.XKeysymToString(_keysym(ch))
            _names[ch] = name.decode() if name else f"U{ord(ch):04X}"
    finally:
        x.XCloseDisplay(display)
