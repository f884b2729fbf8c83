/*
 * Parvex plug-in interface.
 *
 * A plug-in is a shared library (.so) that exports one or more procedures
 * with C linkage. The administrator hooks a procedure to a point of the FTP
 * command handling by naming the point (the plug-in type), the library file
 * and the procedure in the configuration utility's Plug-in page. The server
 * calls every active plug-in of that point, one after the other in the list's
 * order, with the session's values by reference; later plug-ins receive what
 * earlier ones left. The calls run on a worker thread, never two at once; the
 * session waits for them. A library stays loaded once it has been opened.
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
 *   Every flag is a parvex_bool, one byte: 0 = false, 1 = true. Both start
 *   at 0 in every call the server makes.
 *
 * How the server reads the answer
 *   After the run the server compares every value (texts and flags) with
 *   what it passed in. Only a change counts:
 *     - nothing changed: the server goes on as if no plug-in were hooked.
 *       Setting allow to 0 changes nothing, so it refuses nothing;
 *     - something changed and allow is 0: refused. A login is refused like a
 *       wrong password; a command is answered
 *           451 Internal Error: "Denied!"
 *       and not carried out ("Before Delete Command" excepted, see below).
 *       So to refuse, change something: set handled to 1, for example;
 *     - something changed and allow is 1: the command goes on, with its
 *       parameters made of argument, a blank and the parameters' second
 *       word (SITE keeps its parameters), and the server skips its own rights
 *       checks of the download, upload, deletion or rename for this command
 *       (the client still stays inside its own folders): set allow only for
 *       commands the plug-in has checked itself;
 *     - handled set as well (with allow 1): the command is not carried out
 *       and the client gets "213 OK". A login with handled and allow is
 *       accepted at once, without the password check, with the plug-in's
 *       user name and home folder and the rights the anonymous login gets
 *       (refused where the profile has no anonymous login).
 *   "Before Delete Command" accepts a change without looking at allow;
 *   handled answers "250 File '<name>' deleted." and the file is not deleted.
 *   The answers of "After Login", "After Get" and of the second "Before
 *   ANY" and "Before SITE" runs (below) are not read; "After RNFR" is read
 *   like a "before" point, after the server has taken the name to rename.
 *
 * Points the server calls, with their procedure form and values
 *   0  Before Login Command  parvex_login_proc: at PASS. user_name: the name
 *      given with USER; home_dir and groups: empty (no account yet); params: "".
 *   1  After Login Command   parvex_login_proc: after a login. user_name,
 *      home_dir and groups of the account, for reading: nothing the
 *      procedure changes is kept.
 *   2  Before Get Command    parvex_file_proc: RETR. argument: the first word
 *      of the parameters as the client typed it; params: the parameters.
 *   3  After Get Command     parvex_file_proc: after a completed download,
 *      once per file, client address and day. argument: the real path of the
 *      file on the server's disk; params: "".
 *   6  Before Delete Command parvex_file_proc: DELE. argument: the first
 *      word as typed; params: the parameters.
 *   8  Before RNFR Command,  9 After RNFR Command, 10 Before RNTO Command
 *                            parvex_file_proc: argument and params as for
 *      Before Delete.
 *   12 Before SITE Command   parvex_command_proc: SITE. params: the SITE
 *      parameters without the sub-command ("SITE ZIP a.zip /f:*" gives
 *      "a.zip /f:*"). Called again after most sub-commands have run.
 *   15 Before ANY Command    parvex_command_proc: every command line, twice:
 *      before the command and again after it. params: the parameters without
 *      the command word, so a plug-in cannot tell RETR from STOR; it sees
 *      the argument of USER and of PASS, that is the password.
 *
 * Points the server never calls (the editor lists them; a plug-in hooked
 * there never runs, and the server says so in its main log at start-up):
 *   4 Before Put, 5 After Put, 7 After Delete, 11 After RNTO, 13 After SITE,
 *   14 On Unknown Command, 16 After ANY Command.
 *   An upload can be checked from "Before ANY Command" (see
 *   examples/plugins/upload_guard.c).
 *
 * Example (examples/plugins/no_site.c), hooked to "Before SITE Command":
 *
 *   #include <parvex/plugin.h>
 *
 *   PARVEX_PLUGIN_EXPORT void DenyAll(parvex_text* user_name, parvex_bool* handled,
 *                                     parvex_bool* allow, parvex_text* params) {
 *       (void)user_name;
 *       (void)allow;
 *       (void)params;
 *       *handled = 1; // a change with allow still 0: the command is refused
 *   }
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
   groups ("" before the login). */
typedef void (*parvex_login_proc)(parvex_text* user_name, parvex_bool* handled, parvex_bool* allow,
                                  parvex_text* home_dir, parvex_text* groups, parvex_text* params);

/* Before/After Get (2, 3), Put (4, 5), Delete (6, 7), RNFR (8, 9), RNTO (10, 11).
   argument: the first word of the parameters as typed; after a download
   (3), the real path of the file. */
typedef void (*parvex_file_proc)(parvex_text* user_name, parvex_text* argument, parvex_bool* handled,
                                 parvex_bool* allow, parvex_text* params);

/* Before/After SITE (12, 13), On Unknown Command (14), Before/After ANY Command (15, 16).
   params: the command's parameters, without the command word (and for SITE
   without the sub-command). */
typedef void (*parvex_command_proc)(parvex_text* user_name, parvex_bool* handled, parvex_bool* allow,
                                    parvex_text* params);

#ifdef __cplusplus
}
#endif

#endif /* PARVEX_PLUGIN_H */
