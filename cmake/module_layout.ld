/* Where a module's code and writable data lie: at fixed offsets past its
   base (ENGINE_MODULE_BASE, module_functions.cmake), the code 256 MiB past
   it and the data 1 GiB past it, so a build whose constants grow or shrink
   keeps its functions' addresses and one whose code or constants do keeps
   its globals'. Added to the linker's own layout (INSERT), not in place of
   it. */
SECTIONS {
  .text 0x4B3D10000000 : {
    *(.text.unlikely .text.*_unlikely .text.unlikely.*)
    *(.text.exit .text.exit.*)
    *(.text.startup .text.startup.*)
    *(.text.hot .text.hot.*)
    *(.text .stub .text.* .gnu.linkonce.t.*)
  }
} INSERT AFTER .rodata;
SECTIONS {
  .data 0x4B3D40000000 : { *(.data .data.* .gnu.linkonce.d.*) }
  .bss : { *(.bss .bss.* .gnu.linkonce.b.*) *(COMMON) }
} INSERT AFTER .got.plt;
