"""Names as the player's Windows sees them.

Two names are one file on Windows when they are equal after the updater's
simple case folding (core/text, the table in fold_table.py) of every element,
with each element's trailing dots and spaces dropped. Python's lower() and
casefold() are not that rule: casefold() turns "ß" into "ss", which Windows
keeps apart."""

from __future__ import annotations

import re

from .fold_table import FOLD_RUNS

_FOLD = {chr(cp): chr(cp + delta) for lo, hi, stride, delta in FOLD_RUNS for cp in range(lo, hi + 1, stride)}

# Names Windows gives to devices, with or without an extension.
_DEVICES = frozenset(["CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"]
                     + ["COM%s" % d for d in "123456789\u00b9\u00b2\u00b3"]
                     + ["LPT%s" % d for d in "123456789\u00b9\u00b2\u00b3"])
_FORBIDDEN = re.compile(r'[\x00-\x1f\x7f<>:"|?*\\]')
# The white space the updater trims from both ends of a path it is given
# (core/text's kWhiteSpace): an element that begins or ends with one of
# these is not installed under its own name.
WHITE_SPACE = (
    (0x00009, 0x0000D), (0x00020, 0x00020), (0x00085, 0x00085), (0x000A0, 0x000A0),
    (0x01680, 0x01680), (0x02000, 0x0200A), (0x02028, 0x02028), (0x02029, 0x02029),
    (0x0202F, 0x0202F), (0x0205F, 0x0205F), (0x03000, 0x03000),
)


def is_white_space(c: str) -> bool:
    return any(lo <= ord(c) <= hi for lo, hi in WHITE_SPACE)


def fold(text: str) -> str:
    """The updater's simple case folding of text."""
    return "".join(_FOLD.get(c, c) for c in text)


def element_key(element: str) -> str:
    return fold(element).rstrip(". ")


def windows_key(rel: str) -> str:
    """One key for every spelling of the "/"-separated path rel that Windows takes as the same."""
    return "/".join(element_key(e) for e in rel.split("/"))


def name_problem(rel: str) -> str | None:
    """Why the updater refuses, or Windows changes, the tree path rel; None when it is fine."""
    for element in rel.split("/"):
        bad = _FORBIDDEN.search(element)
        if bad:
            what = "a control character" if bad.group() < " " or bad.group() == "\x7f" else repr(bad.group())
            return "%r holds %s, which Windows does not keep in a name" % (element, what)
        if element.rstrip(". ") != element:
            return "%r ends in a dot or a space, which Windows drops" % element
        if element and is_white_space(element[0]):
            return "%r begins with white space, which the updater trims" % element
        if element and is_white_space(element[-1]):
            return "%r ends in white space, which the updater trims" % element
        if element.split(".", 1)[0].rstrip(" ").upper() in _DEVICES:
            return "%r is a device name on Windows" % element
    return None
