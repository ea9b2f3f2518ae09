// The first call of a deferred FFmpeg function lands here with the function's index pushed: the
// caller's argument registers are kept while the libraries load, then the call goes on to the
// function itself as if it had been called directly.
    .text
    .globl corvane_ffmpeg_load
    .hidden corvane_ffmpeg_load
    .type corvane_ffmpeg_load, @function
    .p2align 4
corvane_ffmpeg_load:
    // The stack holds the index, then the caller's return address: 16-byte aligned here.
    pushq %rdi
    pushq %rsi
    pushq %rdx
    pushq %rcx
    pushq %r8
    pushq %r9
    pushq %rax              // a variadic call's count of vector registers
    subq $136, %rsp         // eight vector registers, and 8 to align the call below
    movdqu %xmm0, 0(%rsp)
    movdqu %xmm1, 16(%rsp)
    movdqu %xmm2, 32(%rsp)
    movdqu %xmm3, 48(%rsp)
    movdqu %xmm4, 64(%rsp)
    movdqu %xmm5, 80(%rsp)
    movdqu %xmm6, 96(%rsp)
    movdqu %xmm7, 112(%rsp)
    movq 192(%rsp), %rdi    // the index: above the 136 bytes and the seven registers
    call corvane_ffmpeg_resolve
    movq %rax, %r11
    movdqu 0(%rsp), %xmm0
    movdqu 16(%rsp), %xmm1
    movdqu 32(%rsp), %xmm2
    movdqu 48(%rsp), %xmm3
    movdqu 64(%rsp), %xmm4
    movdqu 80(%rsp), %xmm5
    movdqu 96(%rsp), %xmm6
    movdqu 112(%rsp), %xmm7
    addq $136, %rsp
    popq %rax
    popq %r9
    popq %r8
    popq %rcx
    popq %rdx
    popq %rsi
    popq %rdi
    addq $8, %rsp           // the index
    jmp *%r11
    .section .note.GNU-stack,"",@progbits
