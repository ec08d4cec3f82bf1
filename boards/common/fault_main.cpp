// A program that executes an undefined instruction at once: the board's
// fault handler must name the fault on standard error and end the run with
// status 2 (the test Board.FaultEndsRun), where a missing or wrong vector
// table or trap vector would hang until the runner's timeout.
int main()
{
#if defined(__arm__)
    __asm__ volatile("udf #0");
#elif defined(__riscv)
    __asm__ volatile("unimp");
#else
#error "fault_main.cpp: no undefined instruction for this architecture"
#endif
    return 0;
}
