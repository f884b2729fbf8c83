// What the data model tells the main log of the data files (a line left out,
// a file read while another program saves it), collected while the object
// lives.
#pragma once

#include "datamodel/datafile.h"

#include <mutex>
#include <utility>
#include <string>
#include <vector>

namespace parvex::test {

class DataFileReports {
public:
    DataFileReports() {
        SetDataFileReporter([this](const std::string& text) {
            std::lock_guard lock(mutex_);
            texts_.push_back(text);
        });
    }
    ~DataFileReports() { SetDataFileReporter({}); }
    DataFileReports(const DataFileReports&) = delete;
    DataFileReports& operator=(const DataFileReports&) = delete;

    std::vector<std::string> Take() {
        std::lock_guard lock(mutex_);
        return std::exchange(texts_, {});
    }

private:
    std::mutex mutex_;
    std::vector<std::string> texts_;
};

}  // namespace parvex::test
