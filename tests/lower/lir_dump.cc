/*
 * Turns a LIR tree into indented text. A dumper appends to one string: node writes the line of a
 * node, then calls itself for the children one level deeper. The cases for the node kinds come
 * from nodes.def, expanded with macros defined inside the switch, so fields go straight onto the
 * line while children are set aside until it is finished. Dump prints a bare tree; DumpFn puts the
 * signature and the slot table before it.
 */
#include "lower/lir_dump.h"

#include <string>
#include <vector>

#include "transform/intern/intern.h"
#include "transform/lir/lir.h"

namespace osk::lowertest {
namespace {

class dumper {
 public:
  explicit dumper(const intern::Pool& pool) : pool_(pool) {}

  void node(const lir::Node* n, int depth) {
    line(depth);
    // A required child that is null gets a line of its own, so a broken tree can still be printed.
    // Optional children that are null are dropped by OPT and do not come here.
    if (n == nullptr) {
      out_ += "<absent>\n";
      return;
    }
    out_ += lir::KindName(n->kind);
    // Children and arms wait here because the type and the line end must be written before the
    // first of them.
    std::vector<std::pair<std::string, const lir::Node*>> kids;
    std::vector<const lir::SwitchArm*> arms;
    switch (n->kind) {
// Each entry opens a case with x cast to its own node type, which the field macros after it read
// through. END_NODE closes the case.
#define NODE(Name)            \
  case lir::NodeKind::Name: { \
    [[maybe_unused]] const auto* x = static_cast<const lir::Name*>(n);
#define END_NODE \
  break;         \
  }
// The overload of field is picked by the type of the member, so a new kind of value needs an
// overload below.
#define VALUE(T, N) field(#N, x->N);
#define STRING(N) \
  if (!x->N.empty()) out_ += " " #N "=" + x->N;
#define STRINGS(N)                                                                      \
  if (!x->N.empty()) {                                                                  \
    out_ += " " #N "=[";                                                                \
    for (std::size_t i = 0; i < x->N.size(); ++i) out_ += (i > 0 ? " " : "") + x->N[i]; \
    out_ += "]";                                                                        \
  }
#define CHILD(N) kids.emplace_back("", x->N);
#define OPT(N) \
  if (x->N != nullptr) kids.emplace_back("", x->N);
#define LIST(N) \
  for (const lir::Node* c : x->N) kids.emplace_back("", c);
#define ARMS(N) \
  for (const lir::SwitchArm& a : x->N) arms.push_back(&a);
// Shown as target, arrow, source: Dst 0 with Src 2 prints as 0<-2.
#define PAIRS(N)                                                                                 \
  if (!x->N.empty()) {                                                                           \
    out_ += " " #N "=[";                                                                         \
    for (std::size_t i = 0; i < x->N.size(); ++i)                                                \
      out_ +=                                                                                    \
          (i > 0 ? " " : "") + std::to_string(x->N[i].Dst) + "<-" + std::to_string(x->N[i].Src); \
    out_ += "]";                                                                                 \
  }
#include "transform/lir/nodes.def"
    }
    if (!intern::IsUnit(&pool_, n->Ty)) out_ += " : " + type(n->Ty);
    out_ += "\n";
    // A switch: the subject, each arm above its body, then the default.
    if (const auto* sw = lir::As<lir::Switch>(n)) {
      node(sw->Subject, depth + 1);
      for (const lir::SwitchArm* a : arms) {
        line(depth + 1);
        out_ += "arm";
        for (intern::Index v : a->Values) out_ += " " + type(v);
        out_ += "\n";
        node(a->Body, depth + 2);
      }
      if (sw->Default != nullptr) {
        line(depth + 1);
        out_ += "default\n";
        node(sw->Default, depth + 2);
      }
      return;
    }
    for (const auto& [label, k] : kids) node(k, depth + 1);
  }

  // Empties the dumper; call it once, after the last node.
  std::string take() { return std::move(out_); }
  // A type or constant as source text; Format has no form for floats, which print as written.
  std::string type(intern::Index t) const {
    // Index 0 stands for no type and is answered before the pool is asked for it.
    if (static_cast<std::uint32_t>(t) == 0) return "<unresolved>";
    if (const auto* f = pool_.Get(t).As<intern::FloatValue>()) return f->Lit;
    return intern::Format(pool_, t);
  }

 private:
  void line(int depth) { out_.append(static_cast<std::size_t>(depth) * 2, ' '); }
  void field(const char* name, lir::LabelID l) {
    if (l != lir::kNoLabel)
      out_ += std::string(" ") + name + "=L" + std::to_string(static_cast<std::int64_t>(l));
  }
  void field(const char* name, lir::SlotID s) {
    out_ += std::string(" ") + name + "=s" + std::to_string(static_cast<std::int64_t>(s));
  }
  void field(const char* name, lir::OpKind op) {
    out_ += std::string(" ") + name + "=" + std::string(lir::String(op));
  }
  void field(const char* name, bool b) {
    if (b) out_ += std::string(" ") + name;
  }
  // Zero is printed like other numbers, unlike false flags and the absent label, which are left
  // out.
  void field(const char* name, std::int64_t v) {
    out_ += std::string(" ") + name + "=" + std::to_string(v);
  }
  void field(const char* name, intern::Index v) { out_ += std::string(" ") + name + "=" + type(v); }

  const intern::Pool& pool_;
  std::string out_;
};

}  // namespace

std::string Dump(const lir::Node* n, const intern::Pool& pool) {
  dumper d(pool);
  d.node(n, 0);
  return d.take();
}

std::string DumpFn(const lir::Fn& fn, const intern::Pool& pool) {
  dumper d(pool);
  std::string out = "fn " + fn.Name + "(";
  for (std::size_t i = 0; i < fn.Params.size(); ++i) {
    if (i > 0) out += ", ";
    out += "s" + std::to_string(static_cast<std::int64_t>(fn.Params[i]));
  }
  out += ") " + d.type(fn.Result) + "\n";
  // The number printed is the position in the table, the same one that Get, Set and Let show as
  // s<n>. A slot without a name prints as an underscore.
  for (std::size_t i = 0; i < fn.Slots.size(); ++i) {
    out += "  s" + std::to_string(i) + " " +
           (fn.Slots[i].Name.empty() ? std::string("_") : fn.Slots[i].Name) + ": " +
           d.type(fn.Slots[i].Type) + "\n";
  }
  if (fn.DeferSites > 0) {
    out +=
        "  defers " + std::to_string(fn.DeferSites) + (fn.HasLoopDefer ? " in a loop" : "") + "\n";
  }
  d.node(fn.Body, 0);
  // type returns its text without touching out_, so the dumper holds just the body here and can be
  // appended after the head.
  return out + d.take();
}

}  // namespace osk::lowertest
