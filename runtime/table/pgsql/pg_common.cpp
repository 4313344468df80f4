#include "table/pgsql/pg_common.h"

#include <atomic>
#include <cmath>
#include <cstdio>

namespace rt::table::pgsql {
namespace {

std::atomic<int> gReadAheadMs{50};
std::atomic<uint64_t> gRoundTrips{0};

}  // namespace

void countRoundTrip() { ++gRoundTrips; }
uint64_t roundTripCount() { return gRoundTrips.load(); }
int readAheadMs() { return gReadAheadMs.load(); }
void setReadAheadMs(int ms) { gReadAheadMs = ms; }

std::string cleanMessage(std::string m, const std::string& password) {
    while (!m.empty() && (m.back() == '\n' || m.back() == ' ')) m.pop_back();
    for (size_t p; (p = m.find("\n")) != std::string::npos;) m.replace(p, 1, "; ");
    for (size_t p; (p = m.find('\t')) != std::string::npos;) m.erase(p, 1);
    if (!password.empty())
        for (size_t p; (p = m.find(password)) != std::string::npos;) m.replace(p, password.size(), "***");
    return m;
}

std::string paramOf(const Value& v) {
    switch (v.type()) {
        case Value::Type::Text: return v.text();
        case Value::Type::Number: {
            const double d = v.number();
            char buf[64];
            if (d == std::trunc(d) && std::fabs(d) < 9e15)
                std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(d));
            else
                std::snprintf(buf, sizeof buf, "%.17g", d);
            return buf;
        }
        case Value::Type::Logical: return v.logical() ? "1" : "0";
        case Value::Type::Date: return v.date().dtos();
        default: throw Error("a value of type " + std::string(1, v.typeLetter()) + " cannot be stored");
    }
}

Credentials& Credentials::operator=(const Credentials& o) {
    if (this != &o) {
        rt::wipe(password);
        login = o.login;
        password = o.password;
        account = o.account;
        host = o.host;
    }
    return *this;
}

Credentials::~Credentials() { rt::wipe(password); }

Options::~Options() {
    for (auto& [k, v] : list) rt::wipe(v);
}

}  // namespace rt::table::pgsql
