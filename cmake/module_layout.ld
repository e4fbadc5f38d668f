/* Where a module's writable data lies: 1 GiB past its base
   (ENGINE_MODULE_BASE, module_functions.cmake, which also puts its code
   256 MiB past the base), so a build whose code or constants grow or shrink
   keeps its globals' addresses. Added to the linker's own layout (INSERT),
   not in place of it. */
/* Named first, so .data below doesn't take it: what relocation leaves
   read-only (vtables among it) stays with the rest of that. */
SECTIONS {
  .data.rel.ro : { *(.data.rel.ro.local* .data.rel.ro .data.rel.ro.*) }
} INSERT BEFORE .dynamic;
SECTIONS {
  /* The toolchain's own writable sections too: one left after .bss would
     make the linker write .bss's zeros into the file. */
  .data 0x4B3D40000000 : { *(.data .data.* .gnu.linkonce.d.* .tm_clone_table .jcr) }
  .bss : { *(.bss .bss.* .gnu.linkonce.b.*) *(COMMON) }
} INSERT AFTER .got.plt;
