"""Text that a page written in Python carries: data for its scripts and words in its HTML.

Whatever the text holds (a program's output, an exception's message, a path), it arrives on the
page as the same text, and never as markup or script."""

from __future__ import annotations

import html
import json
import re

# Halves of a pair that have no other half: Python keeps undecodable bytes of a file name or a
# program's output as these, and UTF-8 has no way to write them.
_LONE_SURROGATE = re.compile("[\ud800-\udfff]")


def script_json(data: object) -> str:
    """`data` as JSON to write between <script> and </script>.

    Outside its strings JSON holds none of the characters that could end the element or open
    a comment in it, and inside them each is written as an escape that means the same: '<', '>'
    and '&' as \\u003c, \\u003e and \\u0026, so that no "</script", "<!--" or "-->" appears, and
    every other character beyond ASCII as \\uXXXX (U+2028 and U+2029 end a line in older
    scripts, and a lone surrogate has no UTF-8 at all)."""
    text = json.dumps(data, separators=(",", ":"), ensure_ascii=True)
    return text.replace("<", "\\u003c").replace(">", "\\u003e").replace("&", "\\u0026")


def html_text(text: str) -> str:
    """`text` to write as the content or an attribute value of an HTML element: markup escaped,
    and each lone surrogate shown as U+FFFD, the character that stands for what cannot be
    shown."""
    return html.escape(_LONE_SURROGATE.sub("\ufffd", text), quote=True)
