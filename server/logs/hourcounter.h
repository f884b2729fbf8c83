// Bytes or logins per hour of the day, for the statistics files. A slot holds
// the total of the last day on which its hour saw activity: the first count
// of a day in an hour starts the slot afresh, so two days never add up in one
// slot.
#pragma once

#include <QDateTime>

#include <array>
#include <cstdint>

namespace parvex {

class HourCounter {
public:
    void Add(uint64_t amount, const QDateTime& now = QDateTime::currentDateTime()) {
        Slot& slot = slots_[size_t(now.time().hour())];
        if (slot.date != now.date()) {
            slot.date = now.date();
            slot.value = 0;
        }
        slot.value += amount;
    }
    uint64_t Value(int hour) const { return slots_.at(size_t(hour)).value; }

private:
    struct Slot {
        QDate date;
        uint64_t value = 0;
    };
    std::array<Slot, 24> slots_{};
};

}  // namespace parvex
