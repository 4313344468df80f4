// The runtime's value type (rt::Value: accessors, conversions, identity), closures made from C++
// code and the wiping of texts that held a secret.
#include "value/value.h"
#include "value/stack_wipe.h"

#include <string.h>

#include <cmath>

namespace rt {

// ---- closures made from C++ --------------------------------------------------------------

namespace {
class NativeClosure final : public Closure {
public:
    explicit NativeClosure(std::function<Value(Args)> fn) : fn_(std::move(fn)) {}
    Value call(Args args) const override { return fn_(args); }

private:
    std::function<Value(Args)> fn_;
};
}  // namespace

void wipe(std::string& text) {
    text.resize(text.capacity());
    ::explicit_bzero(text.data(), text.size());
    text.clear();
}

[[gnu::noinline]] void wipeStackBelow() {
    // Deeper than any call of a log-on goes; the area is zeroed where it lies, on the stack.
    unsigned char area[64 * 1024];
    ::explicit_bzero(area, sizeof area);
    // Keeps the compiler from treating the area as unused.
    asm volatile("" : : "r"(area) : "memory");
}

void Value::wipe() {
    rt::wipe(text_);
    *this = Value();
}

Value makeClosure(std::function<Value(Args)> fn) {
    if (!fn) return {};
    return Value(std::shared_ptr<const Closure>(std::make_shared<NativeClosure>(std::move(fn))));
}

// ---- Value -----------------------------------------------------------------------------------

namespace {

[[noreturn]] void wrongType(Value::Type want, Value::Type have) {
    throw Error(std::string("expected a ") + Value::typeName(want) + ", got a " + Value::typeName(have));
}
}  // namespace

Value Value::number(double n, int decimals) {
    Value v(n);
    v.decimals_ = decimals;
    return v;
}

Value Value::array(ValueList items) { return Value(std::make_shared<ValueList>(std::move(items))); }

const char* Value::typeName(Type t) {
    switch (t) {
        case Value::Type::Nil: return "nil";
        case Value::Type::Text: return "text";
        case Value::Type::Number: return "number";
        case Value::Type::Logical: return "logical";
        case Value::Type::Date: return "date";
        case Value::Type::Array: return "array";
        case Value::Type::Closure: return "closure";
        case Value::Type::Object: return "object";
    }
    return "?";
}

char Value::typeLetter() const {
    switch (type_) {
        case Type::Nil: return 'U';
        case Type::Text: return 'C';
        case Type::Number: return 'N';
        case Type::Logical: return 'L';
        case Type::Date: return 'D';
        case Type::Array: return 'A';
        case Type::Closure: return 'B';
        case Type::Object: return 'O';
    }
    return 'U';
}

const std::string& Value::text() const {
    if (type_ != Type::Text) wrongType(Type::Text, type_);
    return text_;
}

double Value::number() const {
    if (type_ != Type::Number) wrongType(Type::Number, type_);
    return num_;
}

bool Value::logical() const {
    if (type_ != Type::Logical) wrongType(Type::Logical, type_);
    return num_ != 0;
}

Date Value::date() const {
    if (type_ != Type::Date) wrongType(Type::Date, type_);
    return date_;
}

Value::ArrayRef Value::arrayRef() const {
    if (type_ != Type::Array) wrongType(Type::Array, type_);
    return std::static_pointer_cast<ValueList>(ref_);
}

ValueList& Value::items() const {
    if (type_ != Type::Array) wrongType(Type::Array, type_);
    return *static_cast<ValueList*>(ref_.get());
}

std::shared_ptr<Closure> Value::closure() const {
    if (type_ != Type::Closure) wrongType(Type::Closure, type_);
    return std::static_pointer_cast<Closure>(ref_);
}

std::shared_ptr<Object> Value::object() const {
    if (type_ != Type::Object) wrongType(Type::Object, type_);
    return std::static_pointer_cast<Object>(ref_);
}

std::string Value::toText() const {
    switch (type_) {
        case Type::Nil: return "NIL";
        case Type::Text: return text_;
        case Type::Number: {
            int dec = decimals_;
            if (dec < 0) dec = (std::isfinite(num_) && num_ == std::trunc(num_)) ? 0 : 2;
            const int width = dec > 0 ? 10 + dec + 1 : 10;
            std::string r = text::formatNumber(num_, 0, dec);
            if (static_cast<int>(r.size()) < width) r.insert(0, width - r.size(), ' ');
            return r;
        }
        case Type::Logical: return num_ != 0 ? ".T." : ".F.";
        case Type::Date: return date_.dtos();
        case Type::Array: {
            // Nested arrays are shown to a few levels only: an array may contain itself.
            static thread_local int depth = 0;
            if (depth >= 8) return "{...}";
            ++depth;
            std::string r = "{";
            const ValueList& list = items();
            for (size_t i = 0; i < list.size(); ++i) {
                if (i) r += ", ";
                r += list[i].isText() ? "\"" + list[i].text_ + "\"" : list[i].toText();
            }
            --depth;
            return r + "}";
        }
        case Type::Closure: return "{|| ...}";
        case Type::Object: return object()->typeName();
    }
    return {};
}

double Value::toNumber() const {
    switch (type_) {
        case Type::Number: return num_;
        case Type::Text: return text::leadingNumber(text_);
        case Type::Logical: return num_;
        default: return 0;
    }
}

bool Value::truth() const {
    if (type_ == Type::Nil) return false;
    if (type_ != Type::Logical) wrongType(Type::Logical, type_);
    return num_ != 0;
}

bool Value::isEmpty() const {
    switch (type_) {
        case Type::Nil: return true;
        case Type::Text: return text_.find_first_not_of(" \t\r\n") == std::string::npos;
        case Type::Number: return num_ == 0;
        case Type::Logical: return num_ == 0;
        case Type::Date: return date_.empty();
        case Type::Array: return items().empty();
        default: return false;
    }
}

bool Value::same(const Value& o) const {
    if (type_ != o.type_) return false;
    switch (type_) {
        case Type::Nil: return true;
        case Type::Text: return text_ == o.text_;
        case Type::Number:
        case Type::Logical: return num_ == o.num_;
        case Type::Date: return date_ == o.date_;
        default: return ref_ == o.ref_;
    }
}

}  // namespace rt
