/*
 * Example Parvex plug-in: refuses every SITE command.
 *
 * Build:   cc -shared -fPIC -I/path/to/parvex/include -o no_site.so no_site.c
 * Hook it: in the configuration utility, a plug-in of type "Before SITE Command"
 *          with the library file no_site.so and the procedure DenyAll.
 *
 * The server reads a plug-in's answer only when it changed something: the
 * flags start at 0, so setting handled is the change, and allow left at 0 makes
 * it a refusal (451 Internal Error: "Denied!").
 */
#include <parvex/plugin.h>

PARVEX_PLUGIN_EXPORT void DenyAll(parvex_text* user_name, parvex_bool* handled, parvex_bool* allow,
                                  parvex_text* params) {
    (void)user_name;
    (void)allow;
    (void)params;
    *handled = 1; /* a change with allow still 0: the command is refused */
}
