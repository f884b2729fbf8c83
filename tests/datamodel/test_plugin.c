/* Procedures the plug-in tests hook to their points. */
#include <parvex/plugin.h>

#include <stdio.h>
#include <string.h>

PARVEX_PLUGIN_EXPORT void DoNothing(parvex_text* user, parvex_bool* handled, parvex_bool* allow,
                                    parvex_text* params) {
    (void)user; (void)handled; (void)allow; (void)params;
}

PARVEX_PLUGIN_EXPORT void AllowIt(parvex_text* user, parvex_bool* handled, parvex_bool* allow, parvex_text* params) {
    (void)user; (void)handled; (void)params;
    *allow = 1;
}

/* Appends "+" to the parameters in place. */
PARVEX_PLUGIN_EXPORT void AppendPlus(parvex_text* user, parvex_bool* handled, parvex_bool* allow,
                                     parvex_text* params) {
    (void)user; (void)handled; (void)allow;
    size_t n = strlen(params->data);
    if (n + 2 <= params->capacity) { params->data[n] = '+'; params->data[n + 1] = 0; }
}

/* Points the parameters at memory of its own. */
PARVEX_PLUGIN_EXPORT void StaticParams(parvex_text* user, parvex_bool* handled, parvex_bool* allow,
                                       parvex_text* params) {
    static char replacement[] = "from the plug-in";
    (void)user; (void)handled; (void)allow;
    params->data = replacement;
}

/* A login hook that moves the user into a group and another home folder. */
PARVEX_PLUGIN_EXPORT void LoginHook(parvex_text* user, parvex_bool* handled, parvex_bool* allow,
                                    parvex_text* home, parvex_text* groups, parvex_text* params) {
    char old[256];
    (void)handled; (void)params;
    snprintf(old, sizeof old, "%s", groups->data);
    snprintf(groups->data, groups->capacity, "%s;plugged", old);
    snprintf(home->data, home->capacity, "/srv/ftp/%s", user->data);
    *allow = 1;
}

/* A file hook that vetoes deleting anything under /keep and reports the path it saw. */
PARVEX_PLUGIN_EXPORT void KeepGuard(parvex_text* user, parvex_text* argument, parvex_bool* handled,
                                    parvex_bool* allow, parvex_text* params) {
    (void)user;
    snprintf(params->data, params->capacity, "saw %s", argument->data);
    if (strncmp(argument->data, "/keep/", 6) == 0) { *handled = 1; *allow = 0; }
    else *allow = 1;
}
