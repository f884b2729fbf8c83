/*
 * A plug-in library of the end-to-end tests: one procedure per hook the
 * server calls. Each writes what it was given, one line per call, to the file
 * named by PARVEX_PLUGIN_RECORD in the server's environment, and answers as
 * its comment says.
 */
#include <parvex/plugin.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static void record(const char* hook, const char* user, const char* first, const char* second) {
    const char* path = getenv("PARVEX_PLUGIN_RECORD");
    FILE* out;
    if (!path || !(out = fopen(path, "a"))) return;
    fprintf(out, "%s|%s|%s|%s\n", hook, user, first, second);
    fclose(out);
}

/* Before Login: "mallory" is refused (a change without allow); "visitor" is
   let in by the plug-in itself, into the folder PARVEX_PLUGIN_HOME names, and
   "drifter" without naming a folder; everyone else is left to the server. */
PARVEX_PLUGIN_EXPORT void LoginGate(parvex_text* user_name, parvex_bool* handled, parvex_bool* allow,
                                    parvex_text* home_dir, parvex_text* groups, parvex_text* params) {
    (void)params;
    record("login", user_name->data, home_dir->data, groups->data);
    if (strcmp(user_name->data, "mallory") == 0) {
        *handled = 1;
    } else if (strcmp(user_name->data, "visitor") == 0 && getenv("PARVEX_PLUGIN_HOME")) {
        home_dir->data = getenv("PARVEX_PLUGIN_HOME");
        *handled = 1;
        *allow = 1;
    } else if (strcmp(user_name->data, "drifter") == 0) {
        *handled = 1;
        *allow = 1;
    }
}

/* Before ANY: a command whose parameters hold "forbidden" is refused. */
PARVEX_PLUGIN_EXPORT void AnyGuard(parvex_text* user_name, parvex_bool* handled, parvex_bool* allow,
                                   parvex_text* params) {
    (void)allow;
    record("any", user_name->data, params->data, "");
    if (strstr(params->data, "forbidden")) *handled = 1;
}

/* Before SITE: "ping" is answered by the plug-in. */
PARVEX_PLUGIN_EXPORT void SitePing(parvex_text* user_name, parvex_bool* handled, parvex_bool* allow,
                                   parvex_text* params) {
    record("site", user_name->data, params->data, "");
    if (strcmp(params->data, "ping") == 0) {
        *handled = 1;
        *allow = 1;
    }
}

/* Before Delete: "keep.txt" is said to be deleted, and kept. */
PARVEX_PLUGIN_EXPORT void KeepDelete(parvex_text* user_name, parvex_text* argument, parvex_bool* handled,
                                     parvex_bool* allow, parvex_text* params) {
    (void)allow;
    record("dele", user_name->data, argument->data, params->data);
    if (strcmp(argument->data, "keep.txt") == 0) *handled = 1;
}

/* After Get: records the downloaded file. */
PARVEX_PLUGIN_EXPORT void AfterGet(parvex_text* user_name, parvex_text* argument, parvex_bool* handled,
                                   parvex_bool* allow, parvex_text* params) {
    (void)handled;
    (void)allow;
    record("after-get", user_name->data, argument->data, params->data);
}
