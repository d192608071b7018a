// The window module's bytes, taken as they are from the file the build made
// (QUILLMEADOW_WINDOW_MODULE), between two symbols the loader reads.
#ifndef QUILLMEADOW_WINDOW_MODULE
#error "QUILLMEADOW_WINDOW_MODULE names the module to compile in"
#endif

__asm__(".pushsection .rodata.quillmeadow_window_module,\"a\",@progbits\n"
        ".balign 64\n"
        ".globl quillmeadow_window_module_start\n"
        ".hidden quillmeadow_window_module_start\n"
        "quillmeadow_window_module_start:\n"
        ".incbin \"" QUILLMEADOW_WINDOW_MODULE "\"\n"
        ".globl quillmeadow_window_module_end\n"
        ".hidden quillmeadow_window_module_end\n"
        "quillmeadow_window_module_end:\n"
        ".popsection\n");
