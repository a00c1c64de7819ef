/* The unpacker at the front of a packed module, as raw bytes: the packer
   writes the ELF and program headers (232 bytes) in front of it and the
   packed module behind it, at packed_header (the first multiple of four
   behind its bytes). It runs from read-only pages, so it may have no
   writable data. */
ENTRY(_start)
SECTIONS {
  .text 0x200000 + 232 : SUBALIGN(1) {
    *(.text.start)
    *(.text .text.*)
    *(.rodata .rodata.*)
    . = ALIGN(4);
    packed_header = .;
  }
  .writable : { *(.data .data.* .bss .bss.* COMMON) }
  ASSERT(SIZEOF(.writable) == 0, "the unpacker may have no writable data")
  /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) }
}
