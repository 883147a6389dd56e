// The stored form reader and the class, property, field and method registries.
#include "platform/vcl/FormReader.h"

#include <QString>
#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

#include "platform/vcl/Controls.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/GuiPrivate.h"

namespace platform::vcl::detail {
struct StoredFormEntry {
  const char* name;
  const unsigned char* data;
  std::size_t size;
};
// Table of embedded form descriptions, scanned by IndexEmbedded until it reaches an entry whose
// name is null. That entry must therefore close the table. Each text is taken from data and size,
// so it needs no terminating zero byte.
extern const StoredFormEntry kStoredForms[];
}  // namespace platform::vcl::detail

namespace platform::vcl {

namespace {

// Casting to unsigned char keeps bytes above 127 from reaching tolower as negative values. Every
// registry key made here matches names without regard to ASCII case.
String Lower(const String& s) {
  String out = s;
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Used only for keys of the stored-form table and for the class name in the "Resource ... not
// found" message.
String Upper(const String& s) {
  String out = s;
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// objectClass is the class whose registrations govern the rest of a dotted path, such as "Style"
// in "Font.Style". getter yields that object from the owning instance.
struct SubObject {
  String objectClass;
  TSubObjectGetter getter;
};

// One record per registered class. base names the parent whose records Walk consults next. The
// maps are keyed by lower-case names. factory is set only by RegisterComponentClass, and ReadChild
// needs it to create the component.
struct ClassInfo {
  String name;
  String base;
  TComponentFactory factory;
  std::map<String, TPropertySetter> props;
  std::map<String, SubObject> subs;
  std::map<String, std::function<void(TObject*, TComponent*)>> fields;
  std::map<String, std::function<std::any(TObject*)>> methods;
};

// A recursive mutex lets a thread that already holds the lock take it again without deadlock.
// classes, constants and storedForms are only read or changed by the shown registry functions
// while it is held, except in Walk.
struct Registry {
  std::recursive_mutex mutex;
  std::map<String, ClassInfo> classes;  // by lower-case name
  std::map<String, long long> constants;
  std::map<String, String> storedForms;  // by upper-case class name
  bool embeddedIndexed = false;
};

// Built on first use, which is thread-safe for a function-local static. The heap object is never
// deleted, so it stays usable during static destruction.
Registry& Reg() {
  static auto* r = new Registry;
  return *r;
}

// operator[] inserts an empty record when the name is new, so a property may be registered before
// its class is declared. name keeps the spelling of the first registration. Callers hold the
// mutex.
ClassInfo& Class(const String& name) {
  ClassInfo& c = Reg().classes[Lower(name)];
  if (c.name.empty()) c.name = name;
  return c;
}

// Returns null for unknown names. The pointer stays valid after later insertions because std::map
// never moves its elements.
const ClassInfo* FindClass(const String& name) {
  auto& classes = Reg().classes;
  auto it = classes.find(Lower(name));
  return it == classes.end() ? nullptr : &it->second;
}

// ---------------------------------------------------------------- parser

struct Node {
  // Empty when the header has no "Name:" part, e.g. "object TButton".
  String name;
  String cls;
  int line = 0;
  std::vector<std::pair<String, TStoredValue>> props;
  // Parallel to props, with index i giving the line of props[i]. ReadProps puts these lines in its
  // error messages.
  std::vector<int> propLines;
  std::vector<Node> children;
};

// Recursive-descent parser over text held by reference, so the text must outlive the parser. pos_
// is a byte offset and line_ is a 1-based line count kept up to date by Skip.
class Parser {
 public:
  explicit Parser(const String& text) : s_(text) {}

  // Exactly one top-level object is allowed. Anything but blanks and comments after its final
  // "end" fails.
  Node ParseRoot() {
    Skip();
    Node n = ParseObject();
    Skip();
    if (pos_ < s_.size()) Fail("Text after the end of the form");
    return n;
  }

  // Only the root header: for indexing embedded descriptions.
  String RootClass() {
    Skip();
    String kw = Ident();
    if (Lower(kw) != "object" && Lower(kw) != "inherited" && Lower(kw) != "inline") return {};
    Skip();
    // "object Form1: TForm1" yields TForm1, while "object TForm1" yields the first identifier.
    // Only the header is read, so errors later in the text go unnoticed here.
    String first = Ident();
    if (Take(':')) {
      Skip();
      return Ident();
    }
    return first;
  }

 private:
  // The line reported is the current position, which can lie past the start of the construct being
  // read.
  [[noreturn]] void Fail(const String& what) {
    throw EReadError("Error reading form at line " + std::to_string(line_) + ": " + what);
  }

  char Peek() const { return pos_ < s_.size() ? s_[pos_] : '\0'; }

  // Newlines are counted only here; identifiers, numbers and strings never span a line, which
  // keeps line_ correct. A "//" comment is skipped up to its newline, which the next pass counts.
  void Skip() {
    while (pos_ < s_.size()) {
      char c = s_[pos_];
      if (c == '\n') {
        ++line_;
        ++pos_;
      } else if (c == ' ' || c == '\t' || c == '\r') {
        ++pos_;
      } else if (c == '/' && pos_ + 1 < s_.size() && s_[pos_ + 1] == '/') {
        while (pos_ < s_.size() && s_[pos_] != '\n') ++pos_;
      } else {
        break;
      }
    }
  }

  static bool IdentStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
  // The dot makes a path such as Font.Style arrive as one identifier, which SetProperty later
  // splits. IdentStart excludes digits and the dot, so values like 12 or .5 never read as
  // identifiers.
  static bool IdentChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.'; }

  String Ident() {
    if (!IdentStart(Peek())) Fail("Identifier expected");
    size_t start = pos_;
    while (pos_ < s_.size() && IdentChar(s_[pos_])) ++pos_;
    return s_.substr(start, pos_ - start);
  }

  // Skips blanks and takes c when it comes next.
  bool Take(char c) {
    Skip();
    if (Peek() != c) return false;
    ++pos_;
    return true;
  }

  void Expect(char c) {
    if (!Take(c)) Fail(String("'") + c + "' expected");
  }

  // Looks ahead without consuming, comparing the whole identifier case-insensitively. "endless"
  // therefore does not match "end".
  bool AtKeyword(const char* kw) {
    size_t save = pos_;
    if (!IdentStart(Peek())) return false;
    String id = Ident();
    pos_ = save;
    return Lower(id) == kw;
  }

  // Reads a header, an optional bracketed part, then any mix of properties and nested objects
  // until "end". Children keep their order in the text, which sets creation order in ReadChild.
  Node ParseObject() {
    Node n;
    n.line = line_;
    String kw = Lower(Ident());
    if (kw != "object" && kw != "inherited" && kw != "inline") Fail("'object' expected");
    Skip();
    String first = Ident();
    if (Take(':')) {
      Skip();
      n.name = first;
      n.cls = Ident();
    } else {
      n.cls = first;
    }
    Skip();
    if (Peek() == '[') {  // an index of inherited forms: not used here
      while (pos_ < s_.size() && s_[pos_] != ']') ++pos_;
      // If no ']' follows, the scan stops at the end of the text and Expect fails.
      Expect(']');
    }
    for (;;) {
      Skip();
      if (pos_ >= s_.size()) Fail("'end' expected");
      if (AtKeyword("end")) {
        Ident();
        return n;
      }
      if (AtKeyword("object") || AtKeyword("inherited") || AtKeyword("inline")) {
        n.children.push_back(ParseObject());
        continue;
      }
      // Captured before the name is read, so messages point at the line where the property starts
      // even when its value spans later lines.
      int line = line_;
      String prop = Ident();
      Expect('=');
      Skip();
      TStoredValue v = Value();
      v.Line = line;
      n.props.emplace_back(prop, std::move(v));
      n.propLines.push_back(line);
    }
  }

  // Joins quoted parts and #codes into one UTF-8 string. A doubled quote inside quotes stands for
  // one quote, and a line break inside quotes fails. Example: 'It''s'#33 gives It's!.
  String StringValue() {
    String out;
    for (;;) {
      Skip();
      char c = Peek();
      if (c == '\'') {
        ++pos_;
        for (;;) {
          if (pos_ >= s_.size() || s_[pos_] == '\n') Fail("Unterminated string");
          char d = s_[pos_++];
          if (d == '\'') {
            if (Peek() == '\'') {
              out += '\'';
              ++pos_;
              continue;
            }
            break;
          }
          out += d;
        }
      } else if (c == '#') {
        ++pos_;
        size_t start = pos_;
        // "#65" is decimal and "#$41" is hex. The code point is turned into UTF-8 through QString,
        // so codes above 127 become several bytes.
        bool hex = Peek() == '$';
        if (hex) ++pos_;
        while (pos_ < s_.size() && std::isxdigit(static_cast<unsigned char>(s_[pos_]))) ++pos_;
        String digits = s_.substr(start + (hex ? 1 : 0), pos_ - start - (hex ? 1 : 0));
        if (digits.empty()) Fail("Character code expected");
        char32_t code = static_cast<char32_t>(std::stoul(digits, nullptr, hex ? 16 : 10));
        out += QString::fromUcs4(&code, 1).toStdString();
      } else {
        break;
      }
      // Parts follow each other directly or are joined by '+'.
      size_t save = pos_;
      int saveLine = line_;
      Skip();
      if (Peek() == '+') {
        ++pos_;
        continue;
      }
      if (Peek() == '\'' || Peek() == '#') {
        // A part continues the string only if it follows with no blanks or is joined by '+'.
        // Otherwise position and line are restored. So ('a' 'b') is read as a list of two strings,
        // not one.
        if (pos_ == save) continue;
      }
      pos_ = save;
      line_ = saveLine;
      break;
    }
    return out;
  }

  // The first character picks the kind. Each branch leaves pos_ just past its value, which
  // ParseObject and list reading depend on.
  TStoredValue Value() {
    TStoredValue v;
    v.Line = line_;
    char c = Peek();
    if (c == '\'' || c == '#') {
      v.Kind = TStoredValue::vkString;
      v.Text = StringValue();
    } else if (c == '-' || c == '+' || c == '$' || std::isdigit(static_cast<unsigned char>(c))) {
      // Only a leading '-' negates a hex value: "-$10" gives -16 and "+$10" gives 16.
      size_t start = pos_;
      if (c == '-' || c == '+') ++pos_;
      if (Peek() == '$') {
        ++pos_;
        size_t hs = pos_;
        while (pos_ < s_.size() && std::isxdigit(static_cast<unsigned char>(s_[pos_]))) ++pos_;
        if (hs == pos_) Fail("Number expected");
        v.Integer = static_cast<long long>(std::stoull(s_.substr(hs, pos_ - hs), nullptr, 16));
        if (c == '-') v.Integer = -v.Integer;
        return v;
      }
      while (pos_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[pos_]))) ++pos_;
      bool real = false;
      // A '.', 'e' or 'E' after the digits makes the value a float. The loop then takes further
      // digits, dots, exponent letters and signs, and stod reads the result.
      if (Peek() == '.' || Peek() == 'e' || Peek() == 'E') {
        real = true;
        while (pos_ < s_.size() && (std::isdigit(static_cast<unsigned char>(s_[pos_])) || s_[pos_] == '.' ||
                                    s_[pos_] == 'e' || s_[pos_] == 'E' || s_[pos_] == '-' || s_[pos_] == '+'))
          ++pos_;
      }
      String num = s_.substr(start, pos_ - start);
      // A sign with no digits after it, as in "x = -", is rejected here rather than left to stoll.
      if (num == "-" || num == "+") Fail("Number expected");
      // Conversion failures from stoll or stod are turned into EReadError, keeping the line
      // number.
      try {
        if (real) {
          v.Kind = TStoredValue::vkFloat;
          v.Float = std::stod(num);
        } else {
          v.Integer = std::stoll(num);
        }
      } catch (const std::exception&) {
        Fail("Invalid number " + num);
      }
    } else if (c == '[') {
      ++pos_;
      v.Kind = TStoredValue::vkSet;
      if (!Take(']')) {
        do {
          Skip();
          v.Set.push_back(Ident());
        } while (Take(','));
        Expect(']');
      }
    } else if (c == '(') {
      ++pos_;
      v.Kind = TStoredValue::vkList;
      while (!Take(')')) {
        if (pos_ >= s_.size()) Fail("')' expected");
        v.List.push_back(Value());
      }
    } else if (c == '{') {
      ++pos_;
      v.Kind = TStoredValue::vkBinary;
      String hex;
      while (!Take('}')) {
        if (!std::isxdigit(static_cast<unsigned char>(Peek()))) Fail("Hex digit expected");
        hex += s_[pos_++];
      }
      if (hex.size() % 2) Fail("Odd number of hex digits");
      // Each pair of hex digits becomes one byte.
      for (size_t i = 0; i < hex.size(); i += 2) v.Text += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    } else if (c == '<') {
      ++pos_;
      v.Kind = TStoredValue::vkCollection;
      while (!Take('>')) {
        if (!AtKeyword("item")) Fail("'item' expected");
        Ident();
        TStoredValue::TItem item;
        for (;;) {
          Skip();
          if (AtKeyword("end")) {
            Ident();
            break;
          }
          String prop = Ident();
          Expect('=');
          Skip();
          item.emplace_back(prop, Value());
        }
        v.Items.push_back(std::move(item));
      }
    } else if (IdentStart(c)) {
      v.Kind = TStoredValue::vkIdent;
      v.Text = Ident();
    } else {
      Fail("Property value expected");
    }
    return v;
  }

  const String& s_;
  size_t pos_ = 0;
  int line_ = 1;
};

// Runs once per process and is called with the registry mutex held. Only each root header is
// parsed. The first entry for a class wins because existing keys are not replaced, and keys are
// upper-case.
void IndexEmbedded() {
  Registry& r = Reg();
  if (r.embeddedIndexed) return;
  r.embeddedIndexed = true;
  for (const detail::StoredFormEntry* e = detail::kStoredForms; e->name; ++e) {
    String text(reinterpret_cast<const char*>(e->data), e->size);
    try {
      String cls = Parser(text).RootClass();
      // An entry whose header names no class, or whose class is already present, is not indexed.
      if (!cls.empty() && !r.storedForms.count(Upper(cls))) r.storedForms[Upper(cls)] = text;
    } catch (const Exception&) {
      // A broken description is reported when it is read.
    }
  }
}

}  // namespace

// ---------------------------------------------------------------- values

namespace {
[[noreturn]] void InvalidValue(const TStoredValue& v) {
  (void)v;
  throw EReadError("Invalid property value");
}
}  // namespace

// Integers are returned as stored. Identifiers are looked up among registered constants without
// regard to case, so a colour name becomes its registered number. Any other kind throws "Invalid
// property value".
long long TStoredValue::AsInteger() const {
  if (Kind == vkInteger) return Integer;
  if (Kind == vkIdent) {
    std::lock_guard<std::recursive_mutex> lock(Reg().mutex);
    auto it = Reg().constants.find(Lower(Text));
    if (it != Reg().constants.end()) return it->second;
  }
  InvalidValue(*this);
}

// Integers widen to double, so 3 gives 3.0. Strings and identifiers are rejected.
double TStoredValue::AsFloat() const {
  if (Kind == vkFloat) return Float;
  if (Kind == vkInteger) return static_cast<double>(Integer);
  InvalidValue(*this);
}

// Only the identifiers True and False, in any case, are accepted. Numbers such as 1 or 0 throw.
bool TStoredValue::AsBoolean() const {
  if (Kind == vkIdent) {
    String l = Lower(Text);
    if (l == "true") return true;
    if (l == "false") return false;
  }
  InvalidValue(*this);
}

// An unquoted identifier is also accepted, so Caption = OK reads as "OK".
String TStoredValue::AsString() const {
  if (Kind == vkString || Kind == vkIdent) return Text;
  InvalidValue(*this);
}

const String& TStoredValue::AsIdent() const {
  if (Kind == vkIdent) return Text;
  InvalidValue(*this);
}

// Each item must be a string or identifier. The first that is not throws, and nothing is returned.
std::vector<String> TStoredValue::AsStrings() const {
  if (Kind != vkList) InvalidValue(*this);
  std::vector<String> out;
  for (const TStoredValue& item : List) out.push_back(item.AsString());
  return out;
}

// ---------------------------------------------------------------- registries

void RegisterComponentClass(const String& className, const String& baseName, TComponentFactory factory) {
  // Registering the same class again replaces base and factory but keeps its earlier properties,
  // sub-objects, fields and methods.
  std::lock_guard<std::recursive_mutex> lock(Reg().mutex);
  ClassInfo& c = Class(className);
  c.base = baseName;
  c.factory = std::move(factory);
}

void RegisterPersistentClass(const String& className, const String& baseName) {
  // Such a class has no factory, so ReadChild refuses to create it. It still serves as a base in
  // Walk and as a sub-object class.
  std::lock_guard<std::recursive_mutex> lock(Reg().mutex);
  Class(className).base = baseName;
}

bool IsClassRegistered(const String& className) {
  // Built-in classes are registered first, so they count as registered even before any form is
  // read.
  detail::RegisterStandardClasses();
  std::lock_guard<std::recursive_mutex> lock(Reg().mutex);
  return FindClass(className) != nullptr;
}

void RegisterProperty(const String& className, const String& propName, TPropertySetter setter) {
  // A later registration under the same case-folded name replaces the earlier setter.
  std::lock_guard<std::recursive_mutex> lock(Reg().mutex);
  Class(className).props[Lower(propName)] = std::move(setter);
}

void RegisterIgnoredProperty(const String& className, const String& propName) {
  // A no-op setter makes SetProperty accept the property instead of failing with "does not exist".
  RegisterProperty(className, propName, [](TObject*, const TStoredValue&, TFormReader&) {});
}

void RegisterSubObject(const String& className, const String& propName, const String& objectClass,
                       TSubObjectGetter getter) {
  std::lock_guard<std::recursive_mutex> lock(Reg().mutex);
  // Makes "PropName.X" paths resolve X on the object the getter returns, using objectClass's
  // registrations.
  Class(className).subs[Lower(propName)] = SubObject{objectClass, std::move(getter)};
}

// ReadChild calls the setter with the root and a newly created child whose name matches
// componentName. It searches the root's class chain, not the child's.
void RegisterField(const String& className, const String& componentName,
                   std::function<void(TObject*, TComponent*)> setter) {
  std::lock_guard<std::recursive_mutex> lock(Reg().mutex);
  Class(className).fields[Lower(componentName)] = std::move(setter);
}

// FindMethod calls make with the form's root and returns its result as std::any.
void RegisterMethod(const String& className, const String& methodName, std::function<std::any(TObject*)> make) {
  std::lock_guard<std::recursive_mutex> lock(Reg().mutex);
  Class(className).methods[Lower(methodName)] = std::move(make);
}

// Constants are global rather than per class. A later value for the same name replaces the earlier
// one.
void RegisterConstant(const String& name, long long value) {
  std::lock_guard<std::recursive_mutex> lock(Reg().mutex);
  Reg().constants[Lower(name)] = value;
}

// An integer is taken as is. An identifier is matched case-insensitively against members. Any
// other kind throws through AsIdent. Example: with members {{"x",4}}, both x and X give 4.
int EnumValue(const TStoredValue& v, const std::vector<std::pair<String, int>>& members) {
  if (v.Kind == TStoredValue::vkInteger) return static_cast<int>(v.Integer);
  String l = Lower(v.AsIdent());
  for (const auto& m : members)
    if (Lower(m.first) == l) return m.second;
  throw EReadError("Invalid property value");
}

void RegisterEnum(const String& className, const String& propName,
                  const std::vector<std::pair<String, int>>& members, std::function<void(TObject*, int)> setter) {
  // members and setter are copied into the lambda, so the caller's vector need not outlive the
  // registration.
  RegisterProperty(className, propName, [members, setter](TObject* target, const TStoredValue& v, TFormReader&) {
    setter(target, EnumValue(v, members));
  });
}

// ---------------------------------------------------------------- reader

struct ReaderImpl {
  // Passed to each setter, which may call FindMethod or Reference on it.
  TFormReader& reader;
  // Holds the root and then every created component in creation order. ReadForm calls Loaded in
  // this order, or clears the loading flag for each on failure.
  std::vector<TComponent*> loaded;
  std::vector<TCustomForm*> showAfter;

  // Finds a property setter or sub-object along the class chain.
  template <class F>
  static bool Walk(const String& cls, F&& visit) {
    String name = cls;
    // The depth limit of 64 ends the walk if base names form a cycle. The walk also stops at an
    // unregistered class or an empty base name.
    for (int depth = 0; depth < 64 && !name.empty(); ++depth) {
      const ClassInfo* info = FindClass(name);
      if (!info) return false;
      if (visit(*info)) return true;
      name = info->base;
    }
    return false;
  }

  // The whole path is tried first, then only the part before the first dot. Example: Font.Style on
  // a TButton finds no "font.style" setter. It then finds the Font sub-object on TControl and
  // repeats with "Style" on the TFont.
  void SetProperty(TObject* target, const String& cls, const String& path, const TStoredValue& v) {
    String key = Lower(path);
    TPropertySetter setter;
    Walk(cls, [&](const ClassInfo& info) {
      auto it = info.props.find(key);
      if (it == info.props.end()) return false;
      setter = it->second;
      return true;
    });
    if (setter) {
      setter(target, v, reader);
      return;
    }
    size_t dot = path.find('.');
    if (dot != String::npos) {
      String head = Lower(path.substr(0, dot));
      SubObject sub;
      bool found = Walk(cls, [&](const ClassInfo& info) {
        auto it = info.subs.find(head);
        if (it == info.subs.end()) return false;
        sub = it->second;
        return true;
      });
      if (found) {
        TObject* obj = sub.getter(target);
        // A getter returning null is reported with the sub-object's name, not as a missing
        // property.
        if (!obj) throw EReadError("Property " + path.substr(0, dot) + " holds no object");
        SetProperty(obj, sub.objectClass, path.substr(dot + 1), v);
        return;
      }
    }
    throw EReadError("Property " + path + " does not exist");
  }

  void ReadProps(TComponent* c, const String& cls, const Node& node) {
    for (size_t i = 0; i < node.props.size(); ++i) {
      const auto& [name, value] = node.props[i];
      try {
        // Properties are applied in their order in the text. A failure stops at the first bad one,
        // and the message names the component, or its class if unnamed, and the property's line.
        SetProperty(c, cls, name, value);
      } catch (const Exception& e) {
        String who = c->Name().empty() ? node.cls : c->Name();
        throw EReadError("Error reading " + who + "." + name + " (line " + std::to_string(node.propLines[i]) +
                         "): " + e.Message);
      }
    }
  }

  // Order of steps: create with root as owner, name it, mark it loading, run AfterConstruction,
  // bind the field, set the parent, apply properties, then read children. Because the parent is
  // set first, the properties see the control already placed.
  void ReadChild(const Node& node, TWinControl* parent) {
    TComponentFactory factory;
    {
      std::lock_guard<std::recursive_mutex> lock(Reg().mutex);
      const ClassInfo* info = FindClass(node.cls);
      if (info) factory = info->factory;
    }
    // Thrown both for unknown classes and for classes registered without a factory.
    if (!factory) throw EClassNotFound(node.cls);
    TComponent* root = reader.Root();
    TComponent* c = factory(root);
    if (!c) throw EReadError("Cannot create " + node.cls);
    // Ensures the root owns the component, so root->FindComponent can resolve references to it
    // later.
    if (c->Owner() != root) root->InsertComponent(c);
    c->SetName(node.name);
    c->SetLoading(true);
    loaded.push_back(c);
    c->AfterConstruction();
    if (!node.name.empty()) {
      std::function<void(TObject*, TComponent*)> field;
      Walk(reader.rootClass_, [&](const ClassInfo& info) {
        auto it = info.fields.find(Lower(node.name));
        if (it == info.fields.end()) return false;
        field = it->second;
        return true;
      });
      if (field) field(root, c);
    }
    auto* control = dynamic_cast<TControl*>(c);
    if (control && parent) control->SetParent(parent);
    ReadProps(c, node.cls, node);
    auto* win = dynamic_cast<TWinControl*>(c);
    // Children of a component that is not a TWinControl are placed in the nearest windowed
    // ancestor instead.
    for (const Node& child : node.children) ReadChild(child, win ? win : parent);
  }
};

// Methods are looked up only along the root's class chain, with names compared case-insensitively.
std::any TFormReader::FindMethod(const String& name) {
  std::function<std::any(TObject*)> make;
  ReaderImpl::Walk(rootClass_, [&](const ClassInfo& info) {
    auto it = info.methods.find(Lower(name));
    if (it == info.methods.end()) return false;
    make = it->second;
    return true;
  });
  if (!make) throw EReadError("Method " + name + " not found");
  return make(root_);
}

// Resolution is deferred to ReadForm, after all components exist, so a value may name a component
// declared further down.
void TFormReader::Reference(const TStoredValue& v, std::function<void(TComponent*)> setter) {
  fixups_.emplace_back(v, std::move(setter));
}

// Parses the whole text before touching root, so a syntax error leaves root unchanged.
void ReadForm(TComponent* root, const String& text) {
  detail::RegisterStandardClasses();
  Node node = Parser(text).ParseRoot();
  TFormReader reader;
  reader.root_ = root;
  {
    std::lock_guard<std::recursive_mutex> lock(Reg().mutex);
    // An unregistered root class falls back to TForm for forms and TComponent otherwise. Fields
    // and methods are then found only on those classes.
    if (FindClass(node.cls)) reader.rootClass_ = node.cls;
    else if (dynamic_cast<TCustomForm*>(root)) reader.rootClass_ = "TForm";
    else reader.rootClass_ = "TComponent";
  }
  ReaderImpl impl{reader, {}, {}};
  // A name already given to root is kept. The description's name is used only when root has none.
  if (root->Name().empty()) root->SetName(node.name);
  root->SetLoading(true);
  impl.loaded.push_back(root);
  try {
    impl.ReadProps(root, reader.rootClass_, node);
    auto* parent = dynamic_cast<TWinControl*>(root);
    for (const Node& child : node.children) impl.ReadChild(child, parent);
    // Fixups run in the order recorded. "nil" in any case gives null, and the root's own name
    // gives root. Other names go through FindComponent, and an unknown name fails with the
    // reference's line.
    for (auto& [value, setter] : reader.fixups_) {
      String name = value.AsIdent();
      TComponent* target = nullptr;
      if (Lower(name) != "nil") {
        target = Lower(name) == Lower(root->Name()) ? root : root->FindComponent(name);
        if (!target) throw EReadError("Error reading form (line " + std::to_string(value.Line) + "): " + name + " not found");
      }
      setter(target);
    }
    // Loaded runs only after all properties and references are set, so each component sees its
    // final state.
    for (TComponent* c : impl.loaded) {
      c->Loaded();
      c->SetLoading(false);
    }
  } catch (...) {
    // The loading flag is cleared so components are left in a usable state. Components already
    // created are not removed here.
    for (TComponent* c : impl.loaded) c->SetLoading(false);
    throw;
  }
  // A form whose Visible = True was read during loading is shown only now, after Loaded. Otherwise
  // it would appear half built.
  if (auto* form = dynamic_cast<TCustomForm*>(root); form && detail::TakePendingShow(form)) form->Show();
}

// An empty string means no stored form exists for that class. The lookup ignores case because keys
// are upper-case.
String FindStoredForm(const String& className) {
  std::lock_guard<std::recursive_mutex> lock(Reg().mutex);
  IndexEmbedded();
  auto it = Reg().storedForms.find(Upper(className));
  return it == Reg().storedForms.end() ? String() : it->second;
}

void ReadStoredForm(TComponent* root, const String& className) {
  // An empty result is reported as a missing resource.
  String text = FindStoredForm(className);
  if (text.empty()) throw EReadError("Resource " + Upper(className) + " not found");
  ReadForm(root, text);
}

void AddStoredForm(const String& text) {
  // The header is parsed before the lock is taken. A text whose header cannot be read throws
  // EReadError from the parser.
  String cls = Parser(text).RootClass();
  if (cls.empty()) throw EReadError("Not a form description");
  std::lock_guard<std::recursive_mutex> lock(Reg().mutex);
  // Indexing first means the embedded table cannot later overwrite this text, since IndexEmbedded
  // skips classes already present.
  IndexEmbedded();
  Reg().storedForms[Upper(cls)] = text;
}

}  // namespace platform::vcl

// ---------------------------------------------------------------- the platform's own classes

namespace platform::vcl::detail {

namespace {

// Forms whose Visible = True was read while they were loading. The set is heap-allocated and never
// freed, like the registry.
std::set<TCustomForm*>& PendingShows() {
  static auto* s = new std::set<TCustomForm*>;
  return *s;
}

// Wraps a set member's name so EnumValue can match it like a plain identifier value.
TStoredValue IdentValue(const String& name) {
  TStoredValue v;
  v.Kind = TStoredValue::vkIdent;
  v.Text = name;
  return v;
}

// Colour and charset names become global constants, so AsInteger accepts clRed or DEFAULT_CHARSET
// where a number is expected.
void RegisterColorConstants() {
  const std::pair<const char*, long long> colors[] = {
      {"clBlack", clBlack},         {"clMaroon", clMaroon},       {"clGreen", clGreen},
      {"clOlive", clOlive},         {"clNavy", clNavy},           {"clPurple", clPurple},
      {"clTeal", clTeal},           {"clGray", clGray},           {"clSilver", clSilver},
      {"clRed", clRed},             {"clLime", clLime},           {"clYellow", clYellow},
      {"clBlue", clBlue},           {"clFuchsia", clFuchsia},     {"clAqua", clAqua},
      {"clWhite", clWhite},         {"clNone", clNone},           {"clDefault", clDefault},
      {"clScrollBar", clScrollBar}, {"clBackground", clBackground}, {"clActiveCaption", clActiveCaption},
      {"clWindow", clWindow},       {"clWindowText", clWindowText}, {"clHighlight", clHighlight},
      {"clHighlightText", clHighlightText}, {"clBtnFace", clBtnFace}, {"clBtnShadow", clBtnShadow},
      {"clGrayText", clGrayText},   {"clBtnText", clBtnText},     {"clBtnHighlight", clBtnHighlight},
      {"cl3DDkShadow", cl3DDkShadow}, {"cl3DLight", cl3DLight},
      {"ANSI_CHARSET", 0},          {"DEFAULT_CHARSET", 1},       {"SYMBOL_CHARSET", 2},
      {"OEM_CHARSET", 255},
  };
  for (const auto& [name, value] : colors) RegisterConstant(name, value);
}

// Registers a property whose value names a method, stored as a TNotifyEvent in the given member of
// C.
template <class C>
void Event(const char* cls, const char* name, TNotifyEvent C::*field) {
  RegisterTyped<C>(cls, name, [field](C* c, const TStoredValue& v, TFormReader& r) { c->*field = r.Method<TNotifyEvent>(v); });
}

// Builds the chain TPersistent, TComponent, TControl, TWinControl, TCustomForm, TForm, with TFont
// beside it. Properties set on a base apply to every class below it.
void RegisterBaseClasses() {
  RegisterColorConstants();
  RegisterPersistentClass("TPersistent", "");
  RegisterPersistentClass("TComponent", "TPersistent");
  // Non-visual components store where the designer showed them.
  RegisterIgnoredProperty("TComponent", "Left");
  RegisterIgnoredProperty("TComponent", "Top");
  RegisterIgnoredProperty("TComponent", "DesignInfo");

  RegisterPersistentClass("TFont", "TPersistent");
  RegisterTyped<TFont>("TFont", "Charset", [](TFont* f, const TStoredValue& v, TFormReader&) { f->CharSet = v.AsInt(); });
  RegisterTyped<TFont>("TFont", "Color", [](TFont* f, const TStoredValue& v, TFormReader&) { f->SetColor(v.AsInt()); });
  RegisterTyped<TFont>("TFont", "Height", [](TFont* f, const TStoredValue& v, TFormReader&) { f->SetHeight(v.AsInt()); });
  RegisterTyped<TFont>("TFont", "Size", [](TFont* f, const TStoredValue& v, TFormReader&) { f->SetSize(v.AsInt()); });
  RegisterTyped<TFont>("TFont", "Name", [](TFont* f, const TStoredValue& v, TFormReader&) { f->SetName(v.AsString()); });
  RegisterEnum("TFont", "Pitch", {{"fpDefault", fpDefault}, {"fpVariable", fpVariable}, {"fpFixed", fpFixed}},
               [](TObject* o, int p) { static_cast<TFont*>(o)->SetPitch(static_cast<TFontPitch>(p)); });
  // Each set member is mapped through EnumValue and ORed in, so "[]" gives no styles. An unknown
  // member throws and leaves the font unchanged.
  RegisterTyped<TFont>("TFont", "Style", [](TFont* f, const TStoredValue& v, TFormReader&) {
    if (v.Kind != TStoredValue::vkSet) throw EReadError("Invalid property value");
    TFontStyles s = 0;
    for (const String& m : v.Set) s |= static_cast<TFontStyles>(
        EnumValue(IdentValue(m),
                  {{"fsBold", fsBold}, {"fsItalic", fsItalic}, {"fsUnderline", fsUnderline}, {"fsStrikeOut", fsStrikeOut}}));
    f->SetStyle(s);
  });

  RegisterPersistentClass("TControl", "TComponent");
  // apply is a plain function pointer, which the captureless lambdas below convert to.
  auto intProp = [](const char* name, void (*apply)(TControl*, int)) {
    RegisterTyped<TControl>("TControl", name, [apply](TControl* c, const TStoredValue& v, TFormReader&) { apply(c, v.AsInt()); });
  };
  intProp("Left", [](TControl* c, int v) { c->SetLeft(v); });
  intProp("Top", [](TControl* c, int v) { c->SetTop(v); });
  intProp("Width", [](TControl* c, int v) { c->SetWidth(v); });
  intProp("Height", [](TControl* c, int v) { c->SetHeight(v); });
  intProp("ClientWidth", [](TControl* c, int v) { c->SetClientWidth(v); });
  intProp("ClientHeight", [](TControl* c, int v) { c->SetClientHeight(v); });
  intProp("Color", [](TControl* c, int v) { c->SetColor(v); });
  intProp("Tag", [](TControl* c, int v) { c->Tag = v; });
  auto boolProp = [](const char* name, void (*apply)(TControl*, bool)) {
    RegisterTyped<TControl>("TControl", name, [apply](TControl* c, const TStoredValue& v, TFormReader&) { apply(c, v.AsBoolean()); });
  };
  boolProp("ParentColor", [](TControl* c, bool v) { c->SetParentColor(v); });
  boolProp("ParentFont", [](TControl* c, bool v) { c->SetParentFont(v); });
  // For a form still loading, Visible only records the wish. Visible = True adds the form to
  // PendingShows and False removes it. ReadForm shows the form after Loaded, and any other control
  // is set at once.
  boolProp("Visible", [](TControl* c, bool v) {
    if (auto* f = dynamic_cast<TCustomForm*>(c); f && (f->ComponentState() & csLoading)) {
      if (v) PendingShows().insert(f);
      else PendingShows().erase(f);
      return;
    }
    c->SetVisible(v);
  });
  boolProp("Enabled", [](TControl* c, bool v) { c->SetEnabled(v); });
  boolProp("ShowHint", [](TControl* c, bool v) { c->ShowHint = v; });
  RegisterTyped<TControl>("TControl", "Caption", [](TControl* c, const TStoredValue& v, TFormReader&) { c->SetCaption(v.AsString()); });
  RegisterTyped<TControl>("TControl", "Text", [](TControl* c, const TStoredValue& v, TFormReader&) { c->SetText(v.AsString()); });
  RegisterTyped<TControl>("TControl", "Hint", [](TControl* c, const TStoredValue& v, TFormReader&) { c->Hint = v.AsString(); });
  RegisterEnum("TControl", "Align",
               {{"alNone", alNone}, {"alTop", alTop}, {"alBottom", alBottom}, {"alLeft", alLeft}, {"alRight", alRight}, {"alClient", alClient}},
               [](TObject* o, int a) { dynamic_cast<TControl*>(o)->SetAlign(static_cast<TAlign>(a)); });
  // Enables dotted paths such as Font.Size, with the rest resolved on TFont.
  RegisterSubObject("TControl", "Font", "TFont", [](TObject* o) -> TObject* { return dynamic_cast<TControl*>(o)->Font(); });
  // Properties accepted but not applied, so their presence in a description does not fail the
  // read.
  for (const char* ignored : {"Anchors", "Cursor", "DragCursor", "DragKind", "DragMode", "HelpContext", "HelpType",
                              "HelpKeyword", "ParentShowHint", "ParentBiDiMode", "BiDiMode", "PopupMenu",
                              "ExplicitLeft", "ExplicitTop", "ExplicitWidth", "ExplicitHeight", "DesignSize"})
    RegisterIgnoredProperty("TControl", ignored);
  Event<TControl>("TControl", "OnClick", &TControl::OnClick);
  Event<TControl>("TControl", "OnDblClick", &TControl::OnDblClick);
  RegisterTyped<TControl>("TControl", "OnMouseDown", [](TControl* c, const TStoredValue& v, TFormReader& r) { c->OnMouseDown = r.Method<TMouseEvent>(v); });
  RegisterTyped<TControl>("TControl", "OnMouseUp", [](TControl* c, const TStoredValue& v, TFormReader& r) { c->OnMouseUp = r.Method<TMouseEvent>(v); });
  RegisterTyped<TControl>("TControl", "OnMouseMove", [](TControl* c, const TStoredValue& v, TFormReader& r) { c->OnMouseMove = r.Method<TMouseMoveEvent>(v); });

  RegisterPersistentClass("TWinControl", "TControl");
  RegisterTyped<TWinControl>("TWinControl", "TabOrder", [](TWinControl* c, const TStoredValue& v, TFormReader&) { c->SetTabOrder(v.AsInt()); });
  RegisterTyped<TWinControl>("TWinControl", "TabStop", [](TWinControl* c, const TStoredValue& v, TFormReader&) { c->SetTabStop(v.AsBoolean()); });
  RegisterTyped<TWinControl>("TWinControl", "Ctl3D", [](TWinControl* c, const TStoredValue& v, TFormReader&) { c->SetCtl3D(v.AsBoolean()); });
  RegisterTyped<TWinControl>("TWinControl", "ParentCtl3D", [](TWinControl* c, const TStoredValue& v, TFormReader&) { c->ParentCtl3D = v.AsBoolean(); });
  RegisterTyped<TWinControl>("TWinControl", "OnKeyDown", [](TWinControl* c, const TStoredValue& v, TFormReader& r) { c->OnKeyDown = r.Method<TKeyEvent>(v); });
  RegisterTyped<TWinControl>("TWinControl", "OnKeyUp", [](TWinControl* c, const TStoredValue& v, TFormReader& r) { c->OnKeyUp = r.Method<TKeyEvent>(v); });
  RegisterTyped<TWinControl>("TWinControl", "OnKeyPress", [](TWinControl* c, const TStoredValue& v, TFormReader& r) { c->OnKeyPress = r.Method<TKeyPressEvent>(v); });
  Event<TWinControl>("TWinControl", "OnEnter", &TWinControl::OnEnter);
  Event<TWinControl>("TWinControl", "OnExit", &TWinControl::OnExit);
  RegisterPersistentClass("TCustomControl", "TWinControl");
  RegisterPersistentClass("TGraphicControl", "TControl");

  RegisterPersistentClass("TCustomForm", "TWinControl");
  RegisterPersistentClass("TForm", "TCustomForm");
  RegisterEnum("TCustomForm", "BorderStyle",
               {{"bsNone", bsNone}, {"bsSingle", bsSingle}, {"bsSizeable", bsSizeable}, {"bsDialog", bsDialog},
                {"bsToolWindow", bsToolWindow}, {"bsSizeToolWin", bsSizeToolWin}},
               [](TObject* o, int b) { dynamic_cast<TCustomForm*>(o)->BorderStyle = static_cast<TBorderStyle>(b); });
  RegisterEnum("TCustomForm", "Position",
               {{"poDesigned", poDesigned}, {"poDefault", poDefault}, {"poDefaultPosOnly", poDefaultPosOnly},
                {"poDefaultSizeOnly", poDefaultSizeOnly}, {"poScreenCenter", poScreenCenter},
                {"poDesktopCenter", poDesktopCenter}, {"poMainFormCenter", poMainFormCenter},
                {"poOwnerFormCenter", poOwnerFormCenter}},
               [](TObject* o, int p) { dynamic_cast<TCustomForm*>(o)->Position = static_cast<TPosition>(p); });
  RegisterTyped<TCustomForm>("TCustomForm", "BorderIcons", [](TCustomForm* f, const TStoredValue& v, TFormReader&) {
    if (v.Kind != TStoredValue::vkSet) throw EReadError("Invalid property value");
    TBorderIcons icons = 0;
    for (const String& m : v.Set)
      icons |= static_cast<TBorderIcons>(EnumValue(IdentValue(m),
                                                   {{"biSystemMenu", biSystemMenu}, {"biMinimize", biMinimize},
                                                    {"biMaximize", biMaximize}, {"biHelp", biHelp}}));
    f->BorderIcons = icons;
  });
  RegisterTyped<TCustomForm>("TCustomForm", "KeyPreview", [](TCustomForm* f, const TStoredValue& v, TFormReader&) { f->KeyPreview = v.AsBoolean(); });
  RegisterTyped<TCustomForm>("TCustomForm", "PixelsPerInch", [](TCustomForm* f, const TStoredValue& v, TFormReader&) { f->PixelsPerInch = v.AsInt(); });
  // The reference is resolved after all components are read, so the control may be declared after
  // this property.
  RegisterTyped<TCustomForm>("TCustomForm", "ActiveControl", [](TCustomForm* f, const TStoredValue& v, TFormReader& r) {
    r.ReferenceTo<TWinControl>(v, [f](TWinControl* c) { f->SetActiveControl(c); });
  });
  for (const char* ignored : {"OldCreateOrder", "TextHeight", "Scaled", "FormStyle", "WindowState", "PrintScale",
                              "AutoScroll", "Menu", "Icon", "HorzScrollBar", "VertScrollBar"})
    RegisterIgnoredProperty("TCustomForm", ignored);
  Event<TCustomForm>("TCustomForm", "OnCreate", &TCustomForm::OnCreate);
  Event<TCustomForm>("TCustomForm", "OnShow", &TCustomForm::OnShow);
  Event<TCustomForm>("TCustomForm", "OnHide", &TCustomForm::OnHide);
  Event<TCustomForm>("TCustomForm", "OnActivate", &TCustomForm::OnActivate);
  Event<TCustomForm>("TCustomForm", "OnDeactivate", &TCustomForm::OnDeactivate);
  Event<TCustomForm>("TCustomForm", "OnPaint", &TCustomForm::OnPaint);
  RegisterTyped<TCustomForm>("TCustomForm", "OnClose", [](TCustomForm* f, const TStoredValue& v, TFormReader& r) { f->OnClose = r.Method<TCloseEvent>(v); });
  RegisterTyped<TCustomForm>("TCustomForm", "OnCloseQuery", [](TCustomForm* f, const TStoredValue& v, TFormReader& r) { f->OnCloseQuery = r.Method<TCloseQueryEvent>(v); });
}

}  // namespace

// Removes the form and reports whether it was pending, so a form is shown at most once per pending
// record.
bool TakePendingShow(TCustomForm* form) { return PendingShows().erase(form) > 0; }

// std::call_once runs the registrations once, even with several threads. Other callers wait until
// they finish, and the base classes are registered before the other groups.
void RegisterStandardClasses() {
  static std::once_flag once;
  std::call_once(once, [] {
    RegisterBaseClasses();
    RegisterStdCtrlsClasses();
    RegisterExtCtrlsClasses();
    RegisterButtonsClasses();
    RegisterDialogsClasses();
  });
}

}  // namespace platform::vcl::detail
