// The names of one folder in name order, with the memory they take bounded
// whatever the folder's size: names are collected into runs of limited size;
// a run that is full is sorted and set aside in a temporary file, and the
// runs are merged when the names are taken. Each name is read from the
// folder once and written and read back at most once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace parvex {

class SortedNames {
public:
    // One name with the kind of entry the folder read reported for it (a
    // dirent d_type; DT_UNKNOWN when the file system does not tell).
    struct Name {
        const char* text = nullptr;
        unsigned char type = 0;
    };

    // A run holds this many names at most, in this many bytes at most.
    static constexpr std::size_t kRunNames = 8192;
    static constexpr std::size_t kRunBytes = 128 * 1024;

    SortedNames();
    ~SortedNames();
    SortedNames(const SortedNames&) = delete;
    SortedNames& operator=(const SortedNames&) = delete;

    // Smaller runs (before the first Add); tests use them.
    void SetRunLimits(std::size_t names, std::size_t bytes);

    // Adds a name (no NUL inside). Only before Finish.
    void Add(std::string_view name, unsigned char type);
    // Every name is in: the names can now be taken.
    void Finish();

    // The next name in bytewise order, a name given twice only once; false
    // when all are taken. Name.text stays valid until the next call.
    bool Next(Name& name);

    // How many runs went to the temporary file (0: all in memory).
    std::size_t SpilledRuns() const;

private:
    class Run;
    class SpillFile;
    class RunReader;

    void SpillCurrentRun();
    bool NextInMemory(Name& name);
    bool NextMerged(Name& name);

    std::size_t runNames_ = kRunNames;
    std::size_t runBytes_ = kRunBytes;
    std::unique_ptr<Run> current_;
    std::unique_ptr<SpillFile> spill_;
    std::vector<std::unique_ptr<RunReader>> readers_;
    std::vector<RunReader*> heap_;  // readers with a name left, smallest on top
    std::size_t nextInMemory_ = 0;
    bool pendingAdvance_ = false;  // the top reader's name was given: move it on first
    std::string last_;  // the name given last, to give each name once
    bool finished_ = false;
    bool anyGiven_ = false;
};

}  // namespace parvex
