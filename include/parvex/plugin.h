/*
 * Parvex plug-in interface.
 *
 * A plug-in is a shared library (.so) that exports one or more procedures
 * with C linkage. The administrator hooks a procedure to a point of the FTP
 * command handling (before a login, a download, a deletion, a SITE command,
 * any command, ...) by naming the library file and the procedure. The server
 * calls every active plug-in of that point, one after the other, with the
 * session's values by reference; later plug-ins receive what earlier ones
 * left. The server runs the calls on a worker thread, never two at once.
 *
 * Texts
 *   Every text is a parvex_text: `data` points to a zero-terminated UTF-8
 *   string (never NULL; an empty text is ""), `capacity` is the number of
 *   bytes writable at `data`, the terminating zero included (at least
 *   PARVEX_TEXT_MIN_CAPACITY). A procedure may
 *     - rewrite the text in place, up to capacity - 1 bytes plus the zero, or
 *     - point `data` at memory of its own (for example a static string) that
 *       stays valid after the procedure returns; the server copies it at
 *       once, reading at most PARVEX_TEXT_MAX_LENGTH bytes.
 *   The buffers belong to the server and are valid only during the call.
 *
 * Flags
 *   Every flag is a parvex_bool, one byte: 0 = false, 1 = true.
 *   handled: set it when the plug-in has done the command or login itself.
 *   allow:   set it to let the (changed) command or login go on.
 *
 * Procedure forms, by the point they are hooked to:
 *   login (before/after login)         parvex_login_proc
 *   file commands (get, put, delete, rename from, rename to)
 *                                      parvex_file_proc
 *   SITE, unknown and any command      parvex_command_proc
 *
 * Example (examples/plugins/upper_site.c):
 *
 *   #include <parvex/plugin.h>
 *   PARVEX_PLUGIN_EXPORT void DenyAll(parvex_text* user, parvex_bool* handled,
 *                                     parvex_bool* allow, parvex_text* params)
 *   { *allow = 0; }
 */
#ifndef PARVEX_PLUGIN_H
#define PARVEX_PLUGIN_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PARVEX_TEXT_MIN_CAPACITY 4096
#define PARVEX_TEXT_MAX_LENGTH 65536

#define PARVEX_PLUGIN_EXPORT __attribute__((visibility("default")))

typedef unsigned char parvex_bool;

typedef struct parvex_text {
    char* data;
    size_t capacity;
} parvex_text;

/* Before Login (0), After Login (1). groups is the account's ';' list of
   groups; a change is written back to the account. */
typedef void (*parvex_login_proc)(parvex_text* user_name, parvex_bool* handled, parvex_bool* allow,
                                  parvex_text* home_dir, parvex_text* groups, parvex_text* params);

/* Before/After Get (2, 3), Put (4, 5), Delete (6, 7), RNFR (8, 9), RNTO (10, 11).
   argument is the real path of the file, or the first word of the parameters. */
typedef void (*parvex_file_proc)(parvex_text* user_name, parvex_text* argument, parvex_bool* handled,
                                 parvex_bool* allow, parvex_text* params);

/* Before/After SITE (12, 13), On Unknown Command (14), Before/After ANY Command (15, 16). */
typedef void (*parvex_command_proc)(parvex_text* user_name, parvex_bool* handled, parvex_bool* allow,
                                    parvex_text* params);

#ifdef __cplusplus
}
#endif

#endif /* PARVEX_PLUGIN_H */
