/*
 * Example Parvex plug-in: refuses every command that names an executable file
 * (a word of its parameters ending in ".exe" or ".sh", in any letter case), so
 * that no such file is stored on the server, nor made by renaming or copying
 * another file.
 *
 * Build:   cc -shared -fPIC -I/path/to/parvex/include -o upload_guard.so upload_guard.c
 * Hook it: in the configuration utility, a plug-in of type "Before ANY Command"
 *          with the library file upload_guard.so and the procedure GuardUpload.
 *          (The server never calls "Before Put Command".)
 *
 * "Before ANY Command" sees the parameters of every command but not the
 * command word, so downloads and deletions of such files are refused as well,
 * and so is a password that ends in ".exe" or ".sh". A refused command is
 * answered 451 Internal Error: "Denied!". For every other command the plug-in
 * changes nothing, so the server's own rights checks stay in force (setting
 * allow would skip them).
 */
#include <parvex/plugin.h>

#include <ctype.h>
#include <string.h>

static int ends_with(const char* word, size_t length, const char* tail) {
    size_t m = strlen(tail), i;
    if (length < m) return 0;
    for (i = 0; i < m; ++i)
        if (tolower((unsigned char)word[length - m + i]) != tail[i]) return 0;
    return 1;
}

static int names_executable(const char* text) {
    while (*text) {
        size_t length = strcspn(text, " ");
        if (ends_with(text, length, ".exe") || ends_with(text, length, ".sh")) return 1;
        text += length;
        while (*text == ' ') ++text;
    }
    return 0;
}

PARVEX_PLUGIN_EXPORT void GuardUpload(parvex_text* user_name, parvex_bool* handled, parvex_bool* allow,
                                      parvex_text* params) {
    (void)user_name;
    (void)allow;
    if (names_executable(params->data)) *handled = 1; /* a change with allow 0: refused */
}
