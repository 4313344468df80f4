// The tree-walking evaluator of the expression language: names, fields, calls, closures and
// subscripts, on frames that hold the parameters of the blocks being run.
//
// Evaluation counts its own depth (kMaxEvalDepth), which stops closures that call themselves
// without end; the parser keeps the tree itself shallow.
#include <cmath>
#include <mutex>
#include <optional>
#include <string>

#include "expr/expr_impl.h"
#include "symbols/symbols.h"

namespace rt::expr {
namespace {

// The parameters of one call of a block. Blocks created inside it keep the frame alive.
struct Frame {
    std::vector<Value> slots;
    std::shared_ptr<Frame> parent;
};
using FramePtr = std::shared_ptr<Frame>;

Value eval(const NodePtr& node, const FramePtr& env);

// A block keeps the restriction of the code that made it: one made by code from data runs as
// code from data wherever and whenever it is called (a handler, a stored variable).
class BlockClosure final : public Closure {
public:
    BlockClosure(NodePtr block, FramePtr env)
        : block_(std::move(block)), env_(std::move(env)), fromData_(inDataScope()) {}

    Value call(Args args) const override {
        std::optional<DataScope> scope;
        if (fromData_) scope.emplace();
        auto frame = std::make_shared<Frame>();
        frame->slots.resize(block_->params.size());
        for (size_t i = 0; i < frame->slots.size() && i < args.size(); ++i) frame->slots[i] = args[i];
        frame->parent = env_;
        Value result;
        for (const NodePtr& e : block_->kids) result = eval(e, frame);
        return result;
    }

private:
    NodePtr block_;
    FramePtr env_;
    bool fromData_;
};

struct ResolverSlot {
    std::mutex mutex;
    std::shared_ptr<const FieldResolver> resolver;
};

ResolverSlot& resolverSlot() {
    static ResolverSlot slot;
    return slot;
}

std::shared_ptr<const FieldResolver> currentResolver() {
    ResolverSlot& s = resolverSlot();
    std::lock_guard lock(s.mutex);
    return s.resolver;
}

thread_local int evalDepth = 0;

class EvalDepth {
public:
    EvalDepth() {
        if (++evalDepth > kMaxEvalDepth) {
            --evalDepth;
            throw Error("expression evaluation nested too deeply");
        }
    }
    ~EvalDepth() { --evalDepth; }
    EvalDepth(const EvalDepth&) = delete;
    EvalDepth& operator=(const EvalDepth&) = delete;
};

// A logical operand of .AND., .OR., .NOT. or IIF; nil counts as false.
bool condition(const Value& v, const char* what) {
    if (!v.isLogical() && !v.isNil()) throw Error(std::string(what) + ": expected a logical, got a " + typeName(v));
    return v.truth();
}

// The frame a Param node refers to: n.up frames outward from env. An error when there is none
// (a parameter evaluated outside its block).
Frame& frameOf(const Node& n, const FramePtr& env) {
    Frame* f = env.get();
    for (int k = 0; f && k < n.up; ++k) f = f->parent.get();
    if (!f) throw Error("parameter " + n.name + " used outside its block");
    return *f;
}

// The array and the 0-based position an Index node designates.
struct Element {
    Value::ArrayRef array;
    size_t index;
};

// The 0-based position subscript designates in container; an error unless container is an array
// and the subscript a number within 1..size (its fraction dropped).
size_t checkedIndex(const Value& container, const Value& subscript) {
    if (!container.isArray()) throw Error(std::string("subscript of a ") + typeName(container) + ", not an array");
    if (!subscript.isNumber())
        throw Error(std::string("array subscript must be a number, got a ") + typeName(subscript));
    const double i = std::trunc(subscript.number());
    const size_t size = container.items().size();
    if (!(i >= 1 && i <= static_cast<double>(size)))
        throw Error("array subscript " + text::trim(Value(i).toText()) + " out of range 1.." + std::to_string(size));
    return static_cast<size_t>(i) - 1;
}

// Evaluates the array and the subscripts of an Index node from the left, down to the last level.
Element element(const Node& n, const FramePtr& env) {
    Value container = eval(n.kids[0], env);
    for (size_t k = 1;; ++k) {
        const size_t i = checkedIndex(container, eval(n.kids[k], env));
        if (k + 1 == n.kids.size()) return {container.arrayRef(), i};
        Value inner = container.items()[i];
        container = std::move(inner);
    }
}

// Assigns to a block parameter, an array element or, for a name, a dynamic variable (never a
// field); returns the value assigned.
Value assign(const Node& n, const FramePtr& env) {
    const Node& target = *n.kids[0];
    switch (target.kind) {
        case Node::Kind::Param: {
            Value v = eval(n.kids[1], env);
            frameOf(target, env).slots[static_cast<size_t>(target.slot)] = v;
            return v;
        }
        case Node::Kind::Index: {
            const Element e = element(target, env);
            Value v = eval(n.kids[1], env);
            // Evaluating the value may have resized the array.
            if (e.index >= e.array->size()) throw Error("array subscript out of range after assignment");
            (*e.array)[e.index] = v;
            return v;
        }
        default: {
            Value v = eval(n.kids[1], env);
            vars().set(target.name, v);
            return v;
        }
    }
}

// A bare name: the field of the current work area, else the dynamic variable; else an error.
Value variable(const Node& n) {
    if (const auto resolver = currentResolver())
        if (std::optional<Value> v = (*resolver)("", n.name)) return std::move(*v);
    if (std::optional<Value> v = vars().find(n.name)) return std::move(*v);
    throw Error("unknown name " + n.name);
}

Value field(const Node& n) {
    if (const auto resolver = currentResolver())
        if (std::optional<Value> v = (*resolver)(n.alias, n.name)) return std::move(*v);
    throw Error("unknown field " + n.alias + "->" + n.name);
}

// Evaluates the arguments from the left, then calls the built-in (its argument count checked)
// or the routine registered under the name, which refuses withheld routines inside a DataScope.
Value call(const Node& n, const FramePtr& env) {
    ValueList args;
    args.reserve(n.kids.size());
    for (const NodePtr& a : n.kids) args.push_back(eval(a, env));
    const Builtin* b = n.builtin;
    if (!b) return routines().call(n.name, Args(args));
    const int count = static_cast<int>(args.size());
    if (count < b->minArgs || (b->maxArgs >= 0 && count > b->maxArgs)) {
        std::string want = std::to_string(b->minArgs);
        if (b->maxArgs < 0)
            want += " or more";
        else if (b->maxArgs != b->minArgs)
            want += " to " + std::to_string(b->maxArgs);
        throw Error(n.name + ": expected " + want + " arguments, got " + std::to_string(count));
    }
    return b->fn(Args(args));
}

Value unaryOp(const Node& n, const FramePtr& env) {
    const Value v = eval(n.kids[0], env);
    const Op op = n.ops[0];
    if (op == Op::Not) return Value(!condition(v, ".NOT."));
    if (!v.isNumber()) throw Error(std::string("type mismatch: ") + opText(op) + typeName(v));
    return op == Op::Neg ? numberWith(-v.number(), v.decimals()) : v;
}

Value logicOp(const Node& n, const FramePtr& env) {
    const bool isOr = n.ops[0] == Op::Or;
    for (const NodePtr& k : n.kids)
        if (condition(eval(k, env), opText(n.ops[0])) == isOr) return Value(isOr);
    return Value(!isOr);
}

Value chainOp(const Node& n, const FramePtr& env) {
    Value acc = eval(n.kids[0], env);
    for (size_t i = 0; i < n.ops.size(); ++i) acc = binary(n.ops[i], acc, eval(n.kids[i + 1], env));
    return acc;
}

// Evaluates a node with env holding the parameters of the enclosing blocks (nullptr outside any).
// Throws rt::Error, also when evaluation nests deeper than kMaxEvalDepth.
Value eval(const NodePtr& node, const FramePtr& env) {
    EvalDepth depth;
    const Node& n = *node;
    switch (n.kind) {
        case Node::Kind::Literal: return n.value;
        case Node::Kind::ArrayLit: {
            ValueList items;
            items.reserve(n.kids.size());
            for (const NodePtr& k : n.kids) items.push_back(eval(k, env));
            return Value::array(std::move(items));
        }
        case Node::Kind::Block: return Value(std::shared_ptr<const Closure>(std::make_shared<BlockClosure>(node, env)));
        case Node::Kind::Variable: return variable(n);
        case Node::Kind::Param: return frameOf(n, env).slots[static_cast<size_t>(n.slot)];
        case Node::Kind::Field: return field(n);
        case Node::Kind::Assign: return assign(n, env);
        case Node::Kind::Unary: return unaryOp(n, env);
        case Node::Kind::Chain: return chainOp(n, env);
        case Node::Kind::Logic: return logicOp(n, env);
        case Node::Kind::Call: return call(n, env);
        case Node::Kind::IIf: return eval(n.kids[condition(eval(n.kids[0], env), n.name.c_str()) ? 1 : 2], env);
        case Node::Kind::Index: {
            const Element e = element(n, env);
            return (*e.array)[e.index];
        }
    }
    throw Error("unknown expression node");
}

}  // namespace

void setFieldResolver(FieldResolver resolver) {
    std::shared_ptr<const FieldResolver> p;
    if (resolver) p = std::make_shared<const FieldResolver>(std::move(resolver));
    ResolverSlot& s = resolverSlot();
    std::lock_guard lock(s.mutex);
    s.resolver.swap(p);
}

Value evalTree(const NodePtr& root) { return eval(root, nullptr); }

Value blockClosure(NodePtr block) {
    return Value(std::shared_ptr<const Closure>(std::make_shared<BlockClosure>(std::move(block), nullptr)));
}

}  // namespace rt::expr
