#pragma once
// Stored form descriptions: a text format of nested objects,
//
//   object Form1: TForm1
//     Caption = 'COM'
//     Font.Height = -11
//     object Button1: TButton
//       Left = 8
//       OnClick = Button1Click
//     end
//   end
//
// the registries through which units make their classes loadable (a factory
// per class name, property setters per class, published fields and methods of
// form classes), and the reader.
//
// Values: integers (also $hex), floats, 'strings' (with '' and #nnn character
// codes, joined by +), identifiers (True, False, enumeration members, named
// constants such as clBtnFace, component and method names), sets [a, b],
// lists ( ... ), binary data { hex } and collections < item ... end >.
#include <any>
#include <functional>
#include <utility>
#include <vector>
#include "platform/vcl/Classes.h"
#include "platform/vcl/FileStream.h"  // EReadError: a stream's read error, as a form's is

class EClassNotFound : public EReadError {
 public:
  explicit EClassNotFound(const String& className) : EReadError("Class " + className + " not found") {}
  String ClassName() const override { return "EClassNotFound"; }
};

namespace platform::vcl {

struct TStoredValue {
  enum TKind { vkInteger, vkFloat, vkString, vkIdent, vkSet, vkList, vkBinary, vkCollection };
  using TItem = std::vector<std::pair<String, TStoredValue>>;
  TKind Kind = vkInteger;
  long long Integer = 0;
  double Float = 0;
  String Text;                     // strings (UTF-8), identifiers, binary bytes
  std::vector<String> Set;         // set members
  std::vector<TStoredValue> List;  // list items
  std::vector<TItem> Items;        // collection items: their properties in order
  int Line = 0;

  // Each raises EReadError "Invalid property value" for a value of another kind.
  long long AsInteger() const;  // integers and named constants
  int AsInt() const { return static_cast<int>(AsInteger()); }
  double AsFloat() const;
  bool AsBoolean() const;
  String AsString() const;  // strings; identifiers too
  const String& AsIdent() const;
  std::vector<String> AsStrings() const;  // a list of strings
};

class TFormReader;
void ReadForm(TComponent* root, const String& text);
using TPropertySetter = std::function<void(TObject* target, const TStoredValue& value, TFormReader& reader)>;
using TSubObjectGetter = std::function<TObject*(TObject* target)>;
using TComponentFactory = std::function<TComponent*(TComponent* owner)>;

// A class stored forms can create (factory) or only reach (no factory: roots and
// property objects). Properties of the base class apply to it too.
void RegisterComponentClass(const String& className, const String& baseName, TComponentFactory factory);
void RegisterPersistentClass(const String& className, const String& baseName);
bool IsClassRegistered(const String& className);
void RegisterProperty(const String& className, const String& propName, TPropertySetter setter);
// A stored property that changes nothing here.
void RegisterIgnoredProperty(const String& className, const String& propName);
// A property holding an object of another registered class ("Font.Height").
void RegisterSubObject(const String& className, const String& propName, const String& objectClass,
                       TSubObjectGetter getter);
// A published field of a form class, set to the component of that name.
void RegisterField(const String& className, const String& componentName,
                   std::function<void(TObject* root, TComponent* component)> setter);
// A published method of a form class, found by name for event properties;
// make returns the method pointer bound to the root (a TMethodPtr in a std::any).
void RegisterMethod(const String& className, const String& methodName, std::function<std::any(TObject* root)> make);
// A named integer usable wherever a number is stored.
void RegisterConstant(const String& name, long long value);

template <class C, class... Args>
void PublishMethod(const String& className, const String& methodName, void (C::*method)(Args...)) {
  RegisterMethod(className, methodName, [method](TObject* root) {
    return std::any(TMethodPtr<Args...>(dynamic_cast<C*>(root), method));
  });
}

template <class C, class T>
void PublishField(const String& className, const String& componentName, T* C::*field) {
  RegisterField(className, componentName, [field, componentName](TObject* root, TComponent* component) {
    T* typed = dynamic_cast<T*>(component);
    C* form = dynamic_cast<C*>(root);
    if (!typed || !form) throw EReadError("Field " + componentName + " has the wrong type");
    form->*field = typed;
  });
}

// Typed property helpers.
template <class C, class F>
void RegisterTyped(const String& className, const String& propName, F apply) {
  RegisterProperty(className, propName, [apply, propName](TObject* target, const TStoredValue& v, TFormReader& r) {
    C* typed = dynamic_cast<C*>(target);
    if (!typed) throw EReadError("Property " + propName + " does not apply to this object");
    apply(typed, v, r);
  });
}
// An enumeration stored by member names.
void RegisterEnum(const String& className, const String& propName,
                  const std::vector<std::pair<String, int>>& members, std::function<void(TObject*, int)> setter);
// The value of an enumeration member, or raises.
int EnumValue(const TStoredValue& v, const std::vector<std::pair<String, int>>& members);

class TFormReader {
 public:
  TComponent* Root() const { return root_; }
  // The root's published method of the event's type; raises when missing or of another type.
  template <class E>
  E Method(const TStoredValue& v) {
    std::any a = FindMethod(v.AsIdent());
    if (auto* e = std::any_cast<E>(&a)) return *e;
    throw EReadError("Invalid property value: " + v.AsIdent() + " is not an event handler of this type");
  }
  // Resolves a component reference once all components exist; "nil" gives null.
  void Reference(const TStoredValue& v, std::function<void(TComponent*)> setter);
  template <class T>
  void ReferenceTo(const TStoredValue& v, std::function<void(T*)> setter) {
    String name = v.AsIdent();
    Reference(v, [setter, name](TComponent* c) {
      T* typed = dynamic_cast<T*>(c);
      if (c && !typed) throw EReadError("Invalid property value: " + name + " has the wrong type");
      setter(typed);
    });
  }

 private:
  friend struct ReaderImpl;
  friend void ReadForm(TComponent* root, const String& text);
  std::any FindMethod(const String& name);
  TComponent* root_ = nullptr;
  String rootClass_;
  std::vector<std::pair<TStoredValue, std::function<void(TComponent*)>>> fixups_;
};

// Reads a description into root: the components in stored order (owned by the
// root, parented by the enclosing control), their properties in stored order,
// references fixed up after loading, then Loaded in creation order; the loading
// state is set on each until its Loaded. Errors raise EReadError with the line.
void ReadForm(TComponent* root, const String& text);
// The description embedded in the program for a class name ("TForm1");
// raises EReadError when there is none.
void ReadStoredForm(TComponent* root, const String& className);
// The embedded description for a class name, or empty.
String FindStoredForm(const String& className);
// Adds a description at run time (under its root's class name).
void AddStoredForm(const String& text);

}  // namespace platform::vcl
