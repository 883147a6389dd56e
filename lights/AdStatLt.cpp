// The registration of the status lights and the light controller with the
// stored-form reader.
#include "lights/AdStatLt.h"

#include <mutex>

#include "platform/vcl/FormReader.h"
#include "platform/vcl/StoredBitmap.h"

namespace {

using platform::vcl::RegisterTyped;
using platform::vcl::TFormReader;
using platform::vcl::TStoredValue;

// Wraps a setter that needs only the light and the value into the three-argument form
// RegisterTyped expects; the reader is not passed on.
template <class F>
void LightProp(const char* name, F apply) {
  RegisterTyped<TApdStatusLight>("TApdStatusLight", name,
                                 [apply](TApdStatusLight* l, const TStoredValue& v, TFormReader&) { apply(l, v); });
}

template <class F>
void ControllerProp(const char* name, F apply) {
  RegisterTyped<TApdSLController>("TApdSLController", name,
                                  [apply](TApdSLController* c, const TStoredValue& v, TFormReader&) { apply(c, v); });
}

// The stored value names another light; ReferenceTo is handed a callback that writes the found
// light through the member pointer, so this one helper serves all eight fields of the set.
void LightRef(const char* name, TApdCustomStatusLight* TLightSet::*field) {
  RegisterTyped<TLightSet>("TLightSet", name, [field](TLightSet* s, const TStoredValue& v, TFormReader& r) {
    r.ReferenceTo<TApdCustomStatusLight>(v, [s, field](TApdCustomStatusLight* l) { s->*field = l; });
  });
}

// Registers each class before its properties, and is run only through RegisterStatusLightClasses.
void RegisterNow() {
  using namespace platform::vcl;
  RegisterComponentClass("TApdStatusLight", "TGraphicControl",
                         [](TComponent* owner) { return new TApdStatusLight(owner); });
  LightProp("Lit", [](TApdStatusLight* l, const TStoredValue& v) { l->SetLit(v.AsBoolean()); });
  LightProp("LitColor", [](TApdStatusLight* l, const TStoredValue& v) { l->SetLitColor(static_cast<TColor>(v.AsInteger())); });
  LightProp("NotLitColor",
            [](TApdStatusLight* l, const TStoredValue& v) { l->SetNotLitColor(static_cast<TColor>(v.AsInteger())); });
  // The stored bytes are decoded into a bitmap on the stack, which lives only for the call to
  // SetGlyph.
  LightProp("Glyph.Data", [](TApdStatusLight* l, const TStoredValue& v) {
    TBitmap bmp;
    ReadStoredBitmap(&bmp, v);
    l->SetGlyph(&bmp);
  });
  // Always "v4.07"; a stored value changes nothing.
  RegisterIgnoredProperty("TApdStatusLight", "Version");

  // TLightSet is a persistent class, not a component: the reader reaches it only through the
  // controller's Lights sub-object.
  RegisterPersistentClass("TLightSet", "TPersistent");
  LightRef("CTSLight", &TLightSet::CTSLight);
  LightRef("DSRLight", &TLightSet::DSRLight);
  LightRef("DCDLight", &TLightSet::DCDLight);
  LightRef("RINGLight", &TLightSet::RINGLight);
  LightRef("TXDLight", &TLightSet::TXDLight);
  LightRef("RXDLight", &TLightSet::RXDLight);
  LightRef("ERRORLight", &TLightSet::ERRORLight);
  LightRef("BREAKLight", &TLightSet::BREAKLight);

  RegisterComponentClass("TApdSLController", "TComponent",
                         [](TComponent* owner) { return new TApdSLController(owner); });
  // The reader fills the controller's own set instead of creating one; the dynamic_cast relies on
  // the object being a TApdSLController.
  RegisterSubObject("TApdSLController", "Lights", "TLightSet",
                    [](TObject* o) -> TObject* { return dynamic_cast<TApdSLController*>(o)->Lights(); });
  // Registered directly rather than through ControllerProp, because resolving the port by name
  // needs the reader.
  RegisterTyped<TApdSLController>("TApdSLController", "ComPort",
                                  [](TApdSLController* c, const TStoredValue& v, TFormReader& r) {
                                    r.ReferenceTo<TApdCustomComPort>(v, [c](TApdCustomComPort* p) { c->SetComPort(p); });
                                  });
  // The timeouts are plain fields assigned straight from the stored integer, with no setter
  // involved.
  ControllerProp("ErrorOffTimeout", [](TApdSLController* c, const TStoredValue& v) { c->ErrorOffTimeout = v.AsInt(); });
  ControllerProp("BreakOffTimeout", [](TApdSLController* c, const TStoredValue& v) { c->BreakOffTimeout = v.AsInt(); });
  ControllerProp("RXDOffTimeout", [](TApdSLController* c, const TStoredValue& v) { c->RXDOffTimeout = v.AsInt(); });
  ControllerProp("TXDOffTimeout", [](TApdSLController* c, const TStoredValue& v) { c->TXDOffTimeout = v.AsInt(); });
  ControllerProp("RingOffTimeout", [](TApdSLController* c, const TStoredValue& v) { c->RingOffTimeout = v.AsInt(); });
  RegisterIgnoredProperty("TApdSLController", "Version");
}

// At start-up, so that a form can name the classes before any light exists.
[[maybe_unused]] const bool registeredAtStart = (RegisterStatusLightClasses(), true);

}  // namespace

// std::call_once makes repeated calls do nothing, including concurrent ones, so the start-up
// initializer and every TApdSLController constructor can all call it.
void RegisterStatusLightClasses() {
  static std::once_flag once;
  std::call_once(once, RegisterNow);
}
