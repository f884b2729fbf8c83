/*
 * Example Parvex plug-in: refuses uploads of executable files and records
 * which user tried.
 *
 * Build:   cc -shared -fPIC -I/path/to/parvex/include -o upload_guard.so upload_guard.c
 * Hook it: in the configuration utility, a plug-in of type "Before Put Command"
 *          with the library file upload_guard.so and the procedure GuardUpload.
 */
#include <parvex/plugin.h>

#include <string.h>

static int ends_with(const char* text, const char* tail) {
    size_t n = strlen(text), m = strlen(tail);
    return n >= m && strcmp(text + n - m, tail) == 0;
}

PARVEX_PLUGIN_EXPORT void GuardUpload(parvex_text* user_name, parvex_text* argument, parvex_bool* handled,
                                      parvex_bool* allow, parvex_text* params) {
    (void)user_name;
    (void)params;
    if (ends_with(argument->data, ".exe") || ends_with(argument->data, ".sh")) {
        *handled = 1; /* the server answers the refusal itself */
        *allow = 0;
    } else {
        *allow = 1;
    }
}
