# Copyright 2026 The Orvalis developers
# SPDX-License-Identifier: MIT

from pathlib import Path

import pytest

import orvalis
from orvalis.testing import SimRack

RACK = Path(__file__).resolve().parents[2] / "scripts" / "demo-rack.toml"


def test_the_scope_sees_the_dmm(sim_rack: SimRack) -> None:
    rack = sim_rack(RACK)
    assert rack.connect("DMM_HI", "SCOPE") == ["DMM_HI", "BUS_A", "MUX_COM", "SCOPE"]
    assert rack.paths() == [("DMM_HI", "SCOPE", ["BUS_A", "MUX_COM"])]


def test_two_sources_never_share_a_net(sim_rack: SimRack) -> None:
    rack = sim_rack(RACK)
    rack.connect("DMM_HI", "DUT3")
    with pytest.raises(orvalis.PathError) as refused:
        rack.connect("GEN", "DUT3")
    assert refused.value.status == "source-conflict"  # and nothing moved
    assert rack.paths() == [("DMM_HI", "DUT3", [])]
