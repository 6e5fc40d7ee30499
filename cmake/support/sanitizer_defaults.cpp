// Sanitizer settings compiled into every test program, so that they hold however the program is
// started (ctest, a debugger, by hand).

extern "C" {

// Allocations that system libraries keep for the life of the process, or lose inside code we do
// not build (PDFium inside QtPdf, fontconfig, the session bus).
const char* __lsan_default_suppressions()
{
    return "leak:libQt6Pdf\n"
           "leak:libfontconfig\n"
           "leak:libdbus-1\n"
           "leak:libglib-2.0\n"
           "leak:libgobject-2.0\n";
}

const char* __ubsan_default_options()
{
    return "print_stacktrace=1:halt_on_error=1";
}

} // extern "C"
