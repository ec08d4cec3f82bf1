/* Memory map of Brivalex on Arm's MPS2 FPGA images mps2-an385 (Cortex-M3),
 * mps2-an386 (Cortex-M4F) and mps2-an500 (Cortex-M7), which share these two
 * memories:
 *
 *   ZBT SSRAM1    0x00000000, 4 MiB: the vector table (at 0, where the core
 *                 reads its initial stack pointer and reset address), code,
 *                 read-only data and the initial values of .data. The board
 *                 loads its image here, so it plays the part of flash.
 *   ZBT SSRAM2&3  0x20000000, 4 MiB: .data, .bss, the heap and, at the top,
 *                 the main stack of BRIV_STACK_SIZE bytes.
 *
 * The heap runs from the first 4 KiB boundary after .bss to the bottom of
 * the stack region. A
 * smaller heap can be linked with -Wl,--defsym=__briv_heap_size=BYTES (the
 * CMake cache setting BRIV_MPS2_HEAP_SIZE); _sbrk refuses to grow past it.
 */
MEMORY
{
  SSRAM1 (rx)  : ORIGIN = 0x00000000, LENGTH = 4M
  SSRAM2 (rw)  : ORIGIN = 0x20000000, LENGTH = 4M
}

BRIV_STACK_SIZE = 16K;

ENTRY(Reset_Handler)

SECTIONS
{
  .vectors :
  {
    KEEP(*(.vectors))
  } > SSRAM1

  .text :
  {
    *(.text.Reset_Handler)
    *(.text .text.* .gnu.linkonce.t.*)
    *(.glue_7) *(.glue_7t) *(.vfp11_veneer) *(.v4_bx)
    KEEP(*(.init))
    KEEP(*(.fini))
  } > SSRAM1

  .rodata :
  {
    *(.rodata .rodata.* .gnu.linkonce.r.*)
    . = ALIGN(4);
  } > SSRAM1

  .ARM.extab :
  {
    *(.ARM.extab* .gnu.linkonce.armextab.*)
  } > SSRAM1

  .ARM.exidx :
  {
    __exidx_start = .;
    *(.ARM.exidx* .gnu.linkonce.armexidx.*)
    __exidx_end = .;
  } > SSRAM1

  .preinit_array :
  {
    PROVIDE_HIDDEN(__preinit_array_start = .);
    KEEP(*(.preinit_array))
    PROVIDE_HIDDEN(__preinit_array_end = .);
  } > SSRAM1

  .init_array :
  {
    PROVIDE_HIDDEN(__init_array_start = .);
    KEEP(*(SORT(.init_array.*)))
    KEEP(*(.init_array))
    PROVIDE_HIDDEN(__init_array_end = .);
  } > SSRAM1

  .fini_array :
  {
    PROVIDE_HIDDEN(__fini_array_start = .);
    KEEP(*(SORT(.fini_array.*)))
    KEEP(*(.fini_array))
    PROVIDE_HIDDEN(__fini_array_end = .);
    . = ALIGN(4);
  } > SSRAM1

  /* Run in SSRAM2, loaded in SSRAM1: the reset handler copies it. */
  .data :
  {
    . = ALIGN(4);
    __data_start = .;
    *(.data .data.* .gnu.linkonce.d.*)
    . = ALIGN(4);
    __data_end = .;
  } > SSRAM2 AT > SSRAM1
  __data_load = LOADADDR(.data);

  /* Zeroed by the reset handler. */
  .bss (NOLOAD) :
  {
    . = ALIGN(4);
    __bss_start__ = .;
    *(.bss .bss.* .gnu.linkonce.b.*)
    *(COMMON)
    . = ALIGN(4);
    __bss_end__ = .;
  } > SSRAM2

  /* newlib's malloc grows the heap in steps that end on a 4 KiB boundary;
     a heap that starts on one grows in whole 4 KiB steps, so what a run takes
     does not depend on the size of .data and .bss. */
  __heap_start = ALIGN(__bss_end__, 4096);
  __stack_top = ORIGIN(SSRAM2) + LENGTH(SSRAM2);
  __stack_limit = __stack_top - BRIV_STACK_SIZE;
  __heap_end = DEFINED(__briv_heap_size) ? __heap_start + __briv_heap_size : __stack_limit;

  ASSERT(__heap_end <= __stack_limit, "the heap runs into the stack: lower __briv_heap_size")
  ASSERT(__heap_start <= __heap_end, "no room for the heap below the stack")
  ASSERT(ADDR(.vectors) == 0, "the vector table must be at address 0")

  /* Debugging sections stay where the toolchain puts them. */
  .ARM.attributes 0 : { KEEP(*(.ARM.attributes)) }
}
