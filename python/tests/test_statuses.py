# Copyright 2026 The Orvalis developers
# SPDX-License-Identifier: MIT

"""The path statuses: the engine's one list, as the rack library, the package and the documents give them."""

from __future__ import annotations

import ctypes
import re
from typing import List, Tuple

import pytest

import orvalis
from orvalis import _lib, _rack

from c_headers import ROOT

ROUTER_H = ROOT / "paths" / "router.h"


def engine_statuses() -> List[Tuple[str, str]]:
    """(SARNA_STATUS_ name, word) of the engine's list, in its order."""
    found = re.findall(r'^\s*X\(k\w+, (\w+), "([^"]+)"\)', ROUTER_H.read_text(), flags=re.M)
    assert found, "no status in the list of paths/router.h"
    return found


WORDS = [word for _, word in engine_statuses()]


def test_the_library_gives_every_word_of_the_list_and_no_more() -> None:
    lib = _lib.sarna()
    buffer = ctypes.create_string_buffer(32)
    for number, word in enumerate(WORDS):
        assert lib.SARNA_StatusWord(number, buffer, len(buffer)) == 0
        assert buffer.value.decode() == word
    assert lib.SARNA_StatusWord(len(WORDS), buffer, len(buffer)) == 0x3002  # SARNA_BAD_ARGUMENT


def test_a_status_the_package_does_not_know_fails_loudly() -> None:
    with pytest.raises(orvalis.RackError) as unknown:
        _rack._word(len(WORDS))
    assert unknown.value.code == 0x3002
    assert f"status {len(WORDS)}" in str(unknown.value)


def test_path_errors_documentation_names_every_refusal() -> None:
    words = re.search(r"is the word:(.*?)[.;]\s", orvalis.PathError.__doc__ or "", flags=re.S)
    assert words, "no sentence listing the words"
    documented = re.findall(r"``([a-z-]+)``", words.group(1))
    assert sorted(documented) == sorted(w for w in WORDS if w != "available")


@pytest.mark.parametrize("document", ["docs/paths.md", "docs/rack-library.md"])
def test_the_documents_name_every_status(document: str) -> None:
    text = (ROOT / document).read_text()
    if document == "docs/paths.md":
        # The table of what each status means, one row each, in the list's order.
        named = re.findall(r"^\| `([a-z-]+)` \|", text, flags=re.M)
    else:
        # "Statuses (`SARNA_STATUS_*`), the words ...: `available`, `exists`, ..."
        sentence = re.search(r"Statuses \(`SARNA_STATUS_\*`\)[^:]*:(.*?)\.\s", text, flags=re.S)
        assert sentence, "no sentence listing the statuses"
        named = re.findall(r"`([a-z-]+)`", sentence.group(1))
    assert named == WORDS
