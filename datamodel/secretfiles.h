// The files that hold a password or its enciphered form: the profiles file
// (the remote-administration passwords), the key settings (ParvexKeys.ini),
// the user file (Data/Users.dat) and the event lists (Data/Events_lst_<n>.dat,
// the passwords of event uploads). Anyone who reads one can recover the
// passwords, so they are readable and writable by their owner (the server's
// account, or root) alone: a rewrite gives them mode 0600 whatever mode they
// had, a new one is made so, and the server makes every one it finds
// readable by others so at its start.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace parvex {

// True when the file's name is one of the secret files' names (the folder
// is not judged: a copy elsewhere holds the same secrets).
bool HoldsSecrets(std::string_view path);

// What RestrictSecretFiles did to one file.
struct SecretFileChange {
    std::string Path;
    unsigned OldMode = 0;  // its permission bits before
    std::string Error;     // why its mode could not be changed ("" when it was)
};

// Gives every secret file of the installation that others may read or write
// mode 0600; returns the files it found so (and whether it mended each).
// Links are not followed and only plain files are changed.
std::vector<SecretFileChange> RestrictSecretFiles();

}  // namespace parvex
