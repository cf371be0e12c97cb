// Linked into every program of the sanitizer build: these defaults hold however a program is
// started, as the end-to-end tests start theirs with an environment of their own.

// fontconfig keeps its configuration and pattern caches for the life of the process and frees
// none of them at exit; the leaks of Kiv's own code are still reported.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

// Fontconfig loads at the start of every launch, so its suppressed leaks are in every report;
// their summary would be written into the output the end-to-end tests compare.
extern "C" const char* __lsan_default_options() {
    return "print_suppressions=0";
}

// Undefined behaviour stops the program, so a test cannot pass over a report.
extern "C" const char* __ubsan_default_options() {
    return "halt_on_error=1:print_stacktrace=1";
}
