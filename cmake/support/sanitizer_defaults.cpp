// Sanitizer settings compiled into every test program, so that they hold however the program is
// started (ctest, a debugger, by hand).

extern "C" {

// Allocations that system libraries keep for the life of the process, or lose inside code we do
// not build (PDFium inside QtPdf, fontconfig, the session bus). OpenSSL keeps random-generator and
// error state per thread, which a pool thread still alive at exit leaves behind; libcrypto has no
// frame pointers, so those reports cannot name the caller and would fail tests at random. SANE's
// test backend loses its read buffer when it is told to fail a read.
// Tesseract keeps its dictionaries in a process-wide cache that a static destructor empties at exit:
// a conversion thread of a pool still running its thread-local destructors then (a pool's join
// does not wait for those) holds dictionaries the cache has already dropped. Only the
// dictionaries' own allocations are left out, by function: text and iterators that Tesseract
// allocates for its caller stay checked.
const char* __lsan_default_suppressions()
{
    return "leak:libQt6Pdf\n"
           "leak:libcrypto.so\n"
           "leak:libfontconfig\n"
           "leak:libdbus-1\n"
           "leak:libglib-2.0\n"
           "leak:libgobject-2.0\n"
           "leak:libsane-test.so\n"
           "leak:tesseract::DawgLoader::Load\n"
           "leak:tesseract::SquishedDawg::read_squished_dawg\n";
}

const char* __ubsan_default_options()
{
    return "print_stacktrace=1:halt_on_error=1";
}

} // extern "C"
