// Compile-time operators and arithmetic on integers, floats, booleans and strings, and the
// operator methods they dispatch to. Integer arithmetic of the analysed program wraps: it runs
// in unsigned 64-bit arithmetic, and the cases the host leaves undefined (a division of the
// smallest number by -1, division by zero) are decided before the host operation.
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <string>
#include <system_error>

#include "transform/context.h"
#include "transform/solver/analyzer_impl.h"
#include "transform/solver/exec_impl.h"

namespace osk::solver {

namespace {

using Tok = token::Kind;

std::uint64_t bits(std::int64_t v) { return static_cast<std::uint64_t>(v); }
std::int64_t fromBits(std::uint64_t v) { return static_cast<std::int64_t>(v); }

// The number of a float literal or of a text floatVal wrote: digit separators dropped, a
// leading "+" (of "+Inf") accepted. nullopt when the text does not read whole.
std::optional<double> readFloat(std::string_view lit) {
  std::string text;
  text.reserve(lit.size());
  for (char c : lit) {
    if (c != '_') text += c;
  }
  std::string_view t = text;
  if (t.size() > 1 && t.front() == '+' && t[1] != '-' && t[1] != '+') t.remove_prefix(1);
  double x = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), x);
  if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  return x;
}

// The shortest text that reads back as x: plain decimals when the exponent of the first
// significant digit lies in -4..5, else d[.ddd]e±XX.
std::string formatFloat(double x) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x > 0 ? "+Inf" : "-Inf";
  std::array<char, 64> buf{};
  const auto res =
      std::to_chars(buf.data(), buf.data() + buf.size(), x, std::chars_format::scientific);
  std::string_view sci(buf.data(), static_cast<std::size_t>(res.ptr - buf.data()));
  std::string out;
  if (!sci.empty() && sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  const std::size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int exp = 0;
  std::string_view es = sci.substr(e + 1);
  if (!es.empty() && es.front() == '+') es.remove_prefix(1);
  std::from_chars(es.data(), es.data() + es.size(), exp);

  if (exp < -4 || exp > 5) {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += exp < 0 ? "e-" : "e+";
    const int mag = exp < 0 ? -exp : exp;
    if (mag < 10) out += '0';
    out += std::to_string(mag);
    return out;
  }
  if (exp < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-exp - 1), '0');
    out += digits;
    return out;
  }
  const auto whole = static_cast<std::size_t>(exp) + 1;
  if (digits.size() <= whole) {
    out += digits;
    out.append(whole - digits.size(), '0');
    return out;
  }
  out.append(digits, 0, whole);
  out += '.';
  out.append(digits, whole);
  return out;
}

}  // namespace

// The operator method table.

std::optional<OpDesugar> Analyzer::binaryOpDesugar(token::Kind op) {
  switch (op) {
    case Tok::Plus:
      return OpDesugar{"@add", false, false};
    case Tok::Minus:
      return OpDesugar{"@sub", false, false};
    case Tok::Star:
      return OpDesugar{"@mul", false, false};
    case Tok::Slash:
      return OpDesugar{"@div", false, false};
    case Tok::Percent:
      return OpDesugar{"@rem", false, false};
    case Tok::Eq:
      return OpDesugar{"@eq", false, false};
    case Tok::NotEq:
      return OpDesugar{"@eq", false, true};
    case Tok::Lt:
      return OpDesugar{"@lt", false, false};
    case Tok::Gt:
      return OpDesugar{"@lt", true, false};
    case Tok::LtEq:
      return OpDesugar{"@le", false, false};
    case Tok::GtEq:
      return OpDesugar{"@le", true, false};
    case Tok::Pipe:
      return OpDesugar{"@bor", false, false};
    case Tok::Amp:
      return OpDesugar{"@band", false, false};
    case Tok::Caret:
      return OpDesugar{"@bxor", false, false};
    case Tok::Shl:
      return OpDesugar{"@shl", false, false};
    case Tok::Shr:
      return OpDesugar{"@shr", false, false};
    default:
      return std::nullopt;
  }
}

std::string_view Analyzer::unaryOpMethod(token::Kind op) {
  switch (op) {
    case Tok::Minus:
      return "@neg";
    case Tok::Bang:
      return "@not";
    default:
      return {};
  }
}

std::optional<OperatorMethod> Analyzer::operatorMethod(ast::BinaryExpr* b, EnvID env) {
  const auto desugar = binaryOpDesugar(b->Op);
  if (!desugar) return std::nullopt;
  const ast::Expr recvExpr = desugar->swap ? b->RHS : b->LHS;
  return operatorMethodOn(*desugar, needType(recvExpr, env));  // read without waiting
}

std::optional<OperatorMethod> Analyzer::operatorMethodOn(const OpDesugar& d,
                                                         const Out<Index>& recv) {
  if (!recv.Ok() || recv.Value() == Index{}) return std::nullopt;  // the step is dropped
  switch (ctx->Pool.Get(recv.Value()).Kind()) {
    case intern::ValueKind::PrimitiveType:
    case intern::ValueKind::PointerType:
    case intern::ValueKind::ArrayPointerType:
    case intern::ValueKind::CPointerType:
      return std::nullopt;  // built-in operators
    default:
      break;
  }
  ast::ArrowExpr* m = resolveMethod(recv.Value(), d.method, 1);
  if (m == nullptr) return std::nullopt;
  return OperatorMethod{m, recv.Value(), d.swap};
}

// Evaluation.

Step Analyzer::solveBinary(ast::BinaryExpr* b, EnvID env) {
  if (b->Op == Tok::AmpAmp || b->Op == Tok::PipePipe) return solveLogical(b, env);
  const auto desugar = binaryOpDesugar(b->Op);
  if (!desugar) return failedStep();
  OSK_TAKE(Index lhs, needPresent(*this, b->LHS, env));
  OSK_TAKE(Index rhs, needPresent(*this, b->RHS, env));
  if (lhs == Index{} || rhs == Index{}) return failedStep();
  if (desugar->swap) std::swap(lhs, rhs);

  if (b->Op == Tok::Pipe && isTypeValue(lhs) && isTypeValue(rhs)) return done(unionOf(lhs, rhs));

  Index result{};
  switch (ctx->Pool.Get(lhs).Kind()) {
    case intern::ValueKind::IntValue:
    case intern::ValueKind::FloatValue:
    case intern::ValueKind::StringValue:
    case intern::ValueKind::BoolValue: {
      const auto r = primBinary(desugar->method, lhs, rhs);
      if (!r) return failedStep();
      result = *r;
      break;
    }
    default: {
      const Index recv = typeOfValue(lhs);  // none for a type or a value without one
      ast::ArrowExpr* m = recv == Index{} ? nullptr : resolveMethod(recv, desugar->method, 1);
      if (m == nullptr || m->Receiver == nullptr || m->Params.size() != 1) return failedStep();
      // A method of a generic receiver reads the known parameters its receiver pattern binds,
      // as a method call does.
      Bindings binds = methodReceiverBindings(m, recv).value_or(Bindings{});
      binds.insert_or_assign(std::string(m->Receiver->Name), lhs);
      binds.insert_or_assign(std::string(m->Params[0].Name), rhs);  // wins over the receiver
      OSK_TAKE(result, invokeArrow(m, binds));
      break;
    }
  }
  if (desugar->negate) {
    const auto* v = valueAs<intern::BoolValue>(ctx->Pool, result);
    if (v == nullptr) return failedStep();
    result = boolVal(!v->V);
  }
  return done(result);
}

Step Analyzer::solveLogical(ast::BinaryExpr* b, EnvID env) {
  OSK_TAKE(const Index lhs, needPresent(*this, b->LHS, env));
  const auto* l = valueAs<intern::BoolValue>(ctx->Pool, lhs);
  if (l == nullptr) return failedStep();
  const bool isAnd = b->Op == Tok::AmpAmp;
  if (isAnd != l->V) return done(boolVal(l->V));  // false && x, true || x: x is not evaluated
  OSK_TAKE(const Index rhs, needPresent(*this, b->RHS, env));
  const auto* r = valueAs<intern::BoolValue>(ctx->Pool, rhs);
  if (r == nullptr) return failedStep();
  return done(boolVal(r->V));
}

Step Analyzer::solveUnary(ast::UnaryExpr* u, EnvID env) {
  if (u->Op == Tok::Star) {
    OSK_TAKE(const Index operand, needPresent(*this, u->Operand, env));
    if (!isTypeValue(operand)) return failedStep();
    return done(ctx->Pool.Intern(intern::PointerType{operand, false}));
  }
  const std::string_view method = unaryOpMethod(u->Op);
  if (method.empty()) return failedStep();
  OSK_TAKE(const Index operand, needPresent(*this, u->Operand, env));
  const auto r = applyUnaryOp(method, operand);
  if (!r) return failedStep();
  return done(*r);
}

std::optional<Index> Analyzer::applyUnaryOp(std::string_view method, Index v) {
  if (v == Index{}) return std::nullopt;
  const intern::Value& val = ctx->Pool.Get(v);
  if (!val.Is<intern::IntValue>() && !val.Is<intern::BoolValue>()) return std::nullopt;
  return primUnary(method, v);
}

std::optional<Index> Analyzer::primUnary(std::string_view method, Index v) {
  const intern::Value& val = ctx->Pool.Get(v);
  if (const auto* i = val.As<intern::IntValue>(); i != nullptr && method == "@neg") {
    // Read unsigned, so that the literal 9223372036854775808 negates to the smallest number. A
    // text that reads signed reads unsigned as the same bits.
    if (const auto n = intValue(v)) return intVal(fromBits(0 - bits(*n)), i->Type);
    const auto n = token::ParseIntLitBits(i->Lit, true);
    if (!n) return std::nullopt;
    return intVal(fromBits(0 - bits(*n)), i->Type);
  }
  if (const auto* bv = val.As<intern::BoolValue>(); bv != nullptr && method == "@not") {
    return boolVal(!bv->V);
  }
  return std::nullopt;
}

std::optional<Index> Analyzer::primBinary(std::string_view method, Index l, Index r) {
  if (l == Index{} || r == Index{}) return std::nullopt;
  const intern::Value& lv = ctx->Pool.Get(l);
  const intern::Value& rv = ctx->Pool.Get(r);
  if (const auto* li = lv.As<intern::IntValue>()) {
    const auto a = intValue(l);
    const auto b = intValue(r);
    if (!a || !b) return std::nullopt;
    IntOp op{};
    if (method == "@eq") {
      op = IntOp::Eq;
    } else if (method == "@lt") {
      op = IntOp::Lt;
    } else if (method == "@le") {
      op = IntOp::Le;
    } else if (method == "@add") {
      op = IntOp::Add;
    } else if (method == "@sub") {
      op = IntOp::Sub;
    } else if (method == "@mul") {
      op = IntOp::Mul;
    } else if (method == "@div") {
      op = IntOp::Div;
    } else if (method == "@rem") {
      op = IntOp::Rem;
    } else {
      return std::nullopt;  // bit operations and shifts are not evaluated at compile time
    }
    const auto res = intArith(op, *a, *b);
    if (!res) return std::nullopt;
    if (op == IntOp::Eq || op == IntOp::Lt || op == IntOp::Le) return boolVal(*res != 0);
    return intVal(*res, li->Type);
  }
  if (const auto* lf = lv.As<intern::FloatValue>()) {
    const auto* rf = rv.As<intern::FloatValue>();
    if (rf == nullptr) return std::nullopt;
    const auto a = readFloat(lf->Lit);
    const auto b = readFloat(rf->Lit);
    if (!a || !b) return std::nullopt;
    if (method == "@eq") return boolVal(*a == *b);
    if (method == "@lt") return boolVal(*a < *b);
    if (method == "@le") return boolVal(*a <= *b);
    if (method == "@add") return floatVal(lf->Type, *a + *b);
    if (method == "@sub") return floatVal(lf->Type, *a - *b);
    if (method == "@mul") return floatVal(lf->Type, *a * *b);
    if (method == "@div") {
      if (*b == 0) return std::nullopt;  // either zero; a NaN divisor divides
      return floatVal(lf->Type, *a / *b);
    }
    return std::nullopt;
  }
  if (const auto* lb = lv.As<intern::BoolValue>()) {
    const auto* rb = rv.As<intern::BoolValue>();
    if (rb == nullptr || method != "@eq") return std::nullopt;
    return boolVal(lb->V == rb->V);
  }
  if (const auto* ls = lv.As<intern::StringValue>()) {
    const auto* rs = rv.As<intern::StringValue>();
    if (rs == nullptr || method != "@eq") return std::nullopt;
    return boolVal(ls->V == rs->V);
  }
  return std::nullopt;
}

// Numbers.

// The pool reads an integer's number from its text once and keeps it beside the record, so
// arithmetic does not read the text again.
Index Analyzer::intVal(std::int64_t v, Index type) { return ctx->Pool.InternInt(type, v); }

Index Analyzer::floatVal(Index type, double v) {
  return ctx->Pool.Intern(intern::FloatValue{type, formatFloat(v)});
}

std::optional<std::int64_t> Analyzer::intValue(Index v) {
  if (v == Index{}) return std::nullopt;
  return ctx->Pool.IntNumber(v);
}

Index Analyzer::boolVal(bool v) {
  Index& h = boolHandles_[v ? 1 : 0];
  if (h == Index{}) h = ctx->Pool.Intern(intern::BoolValue{v});
  return h;
}

}  // namespace osk::solver
