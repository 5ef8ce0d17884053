; SPDX-License-Identifier: GPL-3.0-or-later
; 32 KiB of varied constant data placed after the program, so that an image
; takes several seconds to write and any misplaced or dropped page shows up as
; a byte mismatch rather than hiding among erased 0xFF bytes.
    .section .progmem.data,"a",@progbits
    .global padding_32k
padding_32k:
    .set i, 0
    .rept 32768
    .byte (i * 73 + (i >> 8) * 29 + 41) & 0xff
    .set i, i + 1
    .endr
