// The kernels' code starts on a 64-byte boundary in every build of the
// program. How fast the kernels run depends on where their loops and branches
// fall within the processor's 64-byte fetch blocks: moving the same code by 16
// bytes changed the time of a batch by up to 10% on an AMD EPYC. The driver
// before the kernels differs in length from build to build (one context or
// several, another compiler version), so without this the kernels' speed
// would follow the driver's length rather than the processor and the compiler.
//
// This object holds no code of its own: its text section is aligned to 64
// bytes, and padded to a multiple of 64 after anything a compiler puts in it
// (the alignment is in the section's last subsection). It is linked after the
// driver and before the kernel objects, so the first kernel object starts on
// the boundary where this section ends.
//
// On RISC-V the assembler would leave the padding to the linker's relaxation,
// which kept two of its bytes; without relaxation here the section is aligned
// and holds no padding at all.
#if defined(__riscv)
__asm__(".pushsection .text, 8191\n\t.option push\n\t.option norelax\n\t.p2align 6\n\t.option pop\n\t.popsection");
#else
__asm__(".pushsection .text, 8191\n\t.p2align 6\n\t.popsection");
#endif
