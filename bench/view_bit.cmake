# Copyright 2026 The Orvalis developers
# SPDX-License-Identifier: MIT

# KORVA_ViewBit from C, the reference python_view_bit.py measures the Python
# package against (a plain C program, no benchmark library: it is run by the
# Python script, alternately with the Python loop).
add_executable(view_bit_c ${CMAKE_CURRENT_LIST_DIR}/view_bit_c.c)
target_link_libraries(view_bit_c PRIVATE korva tavren)
