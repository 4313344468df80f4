// The launcher's clock (replaceable, so that the turn of the day can be shown without waiting for
// it) and the text of the date label.
#include <cstdio>
#include <ctime>

#include "contracts/varnik.h"
#include "orbdesk.h"

namespace orbdesk {

namespace {

std::function<ClockReading()>& clockSlot() {
    static std::function<ClockReading()> clock;
    return clock;
}

}  // namespace

void setClock(std::function<ClockReading()> clock) { clockSlot() = std::move(clock); }

ClockReading clockNow() {
    if (clockSlot()) return clockSlot()();
    const std::time_t t = std::time(nullptr);
    std::tm local{};
    localtime_r(&t, &local);
    ClockReading r;
    r.today = rt::Date::fromYmd(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    r.secondsOfDay = local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
    return r;
}

std::string DateText() {
    const rt::Date d = clockNow().today;
    int y = 0, m = 0, day = 0;
    d.ymd(y, m, day);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, day);
    // 1970-01-01 was a Thursday, day 5 when Sunday is 1.
    const int dow = static_cast<int>(((d.days() % 7 + 7 + 4) % 7) + 1);
    return std::string(buf) + " (" + varnik::CURR_WEEK(dow) + ")";
}

}  // namespace orbdesk
