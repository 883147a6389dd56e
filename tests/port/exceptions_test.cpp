/*
 * Tests CheckResult and the EAPDException family, with texts taken from MessageTable. CheckResult
 * hands back any code that is not negative and raises for the others. The class, ErrorCode and
 * Message it raises depend on the code. Check runs one call and turns what was raised into a
 * Raised record, so the tests compare plain strings and numbers.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/vcl/Classes.h"
#include "port/EAPDException.h"
#include "port/MessageTable.h"

namespace {

// What one CheckResult call raised; the last handler has no ErrorCode to read and records 0.
struct Raised {
  std::string className;  // empty: nothing was raised
  long long errorCode = 0;
  std::string message;
};

// Writes returned only when nothing was raised, so a caller that presets it can tell a throw from
// a pass-through. The Exception handler comes last because EAPDException derives from Exception,
// as the hierarchy test shows; a base handler placed first would take those exceptions and lose
// ErrorCode.
Raised Check(TComponent* sender, int32_t code, int32_t* returned = nullptr) {
  Raised r;
  try {
    const int32_t result = CheckResult(sender, code);
    if (returned) *returned = result;
  } catch (const EAPDException& e) {
    r = {e.ClassName(), e.ErrorCode, e.Message};
  } catch (const EInOutError& e) {
    r = {e.ClassName(), e.ErrorCode, e.Message};
  } catch (const Exception& e) {
    r = {e.ClassName(), 0, e.Message};
  }
  return r;
}

// Zero and positive codes, up to the largest int32_t, come back unchanged with or without a
// sender. Presetting returned to -1 shows that the value was really written.
TEST(CheckResult, ReturnsCodesThatAreNotNegative) {
  TComponent component(nullptr);
  for (int32_t code : {0, 5, 4096, 2147483647}) {
    int32_t returned = -1;
    EXPECT_EQ(Check(nullptr, code, &returned).className, "") << code;
    EXPECT_EQ(returned, code);
    returned = -1;
    EXPECT_EQ(Check(&component, code, &returned).className, "") << code;
    EXPECT_EQ(returned, code);
  }
}

// While the sender is loading, codes that would otherwise raise are returned as they are. Once
// loading is cleared, the same -2011 raises ENoPortSelected with the table text.
TEST(CheckResult, RaisesNothingWhileTheSenderIsLoading) {
  TComponent component(nullptr);
  component.SetLoading(true);
  for (int32_t code : {-2011, -8, -160, -1}) {
    int32_t returned = 0;
    EXPECT_EQ(Check(&component, code, &returned).className, "") << code;
    EXPECT_EQ(returned, code);
  }
  component.SetLoading(false);
  const Raised r = Check(&component, -2011);
  EXPECT_EQ(r.className, "ENoPortSelected");
  EXPECT_EQ(r.errorCode, -2011);
  EXPECT_EQ(r.message, "The ComNumber property of the TApdComPort has not been set");
}

// Shows three outcomes. -8 and the listed codes from -2 to -162 raise runtime classes with a
// positive ErrorCode, so -5 gives EInOutError 5. Codes with a class keep their negative code.
// Codes without one, such as -163, -1 or -99999, fall to a plain EAPDException with ErrorCode 0
// and a fixed text.
TEST(CheckResult, MapsEachCodeToItsException) {
  const struct {
    int32_t code;
    const char* className;
    long long errorCode;
    const char* message;
  } cases[] = {
      {-8, "EOutOfMemory", 0, "Out of memory"},
      {-2, "EInOutError", 2, "File not found"},
      {-5, "EInOutError", 5, "File access denied"},
      {-87, "EInOutError", 87, "A parameter is not valid."},
      {-160, "EInOutError", 160, "Device write error"},
      {-161, "EInOutError", 161, "Device read error"},
      {-162, "EInOutError", 162, "General failure"},
      {-163, "EAPDException", 0, "Ziva exception"},
      {-1, "EAPDException", 0, "Ziva exception"},
      {-1001, "EAPDException", 0, "Ziva exception"},
      {-3002, "EAPDException", 0, "Ziva exception"},
      {-4009, "EAPDException", 0, "Ziva exception"},
      {-995, "EAPDException", 0, "Ziva exception"},
      {-13934, "EAPDException", 0, "Ziva exception"},
      {-99999, "EAPDException", 0, "Ziva exception"},
      {-1002, "EBadArgument", -1002, "Bad argument passed to function"},
      {-1005, "EPortNotAssigned", -1005, "ComPort component not assigned"},
      {-1006, "EInternal", -1006, "Internal error creating window class"},
      {-2001, "EBadId", -2001, "ie_BadId - Specified comport doesn't exist"},
      {-2005, "EHardware", -2005, "ie_Hardware - Specified comport in use"},
      {-2007, "ECommNotOpen", -2007, "ie_NOpen - device not open"},
      {-2012, "ENotOpenedByTapi", -2012, "Comport was not opened by Tapi"},
      {-3001, "ENullApi", -3001, "No device layer specified"},
      {-3006, "EOutputBufferTooSmall", -3006, "Output buffer too small for block"},
      {-3010, "EBaseAddressNotSet", -3010, "Base address not set"},
      {-5001, "ENoMoreTriggers", -5001, "No more trigger slots"},
      {-5003, "EBadTriggerHandle", -5003, "Bad trigger handle"},
      {-6008, "EProtocol", -6008, "Too many errors during protocol"},
      {-7003, "EInternal", -7003, "No fields defined in database"},
      {-13868, "ETapiNoMem", -13868, "No memory"},
  };
  for (const auto& c : cases) {
    const Raised r = Check(nullptr, c.code);
    EXPECT_EQ(r.className, c.className) << c.code;
    EXPECT_EQ(r.errorCode, c.errorCode) << c.code;
    EXPECT_EQ(r.message, c.message) << c.code;
  }
}

// Several codes share a class: -6006 and -6009 both raise EProtocol, and -7006 and -7012 both
// raise EInternal.
TEST(CheckResult, MapsTheComponentCodesToTheirNamedClasses) {
  const struct {
    int32_t code;
    const char* className;
  } cases[] = {
      {-1003, "EGotQuitMsg"},         {-1009, "ECannotUseWithWinSock"},
      {-2011, "ENoPortSelected"},     {-3003, "ERegisterHandlerFailed"},
      {-4001, "EModemNotStarted"},    {-4008, "EModemStatusMismatch"},
      {-6006, "EProtocol"},           {-6009, "EProtocol"},
      {-7006, "EInternal"},           {-7012, "EInternal"},
      {-7001, "EKeyTooLong"},         {-7014, "EBadFieldForIndex"},
      {-8001, "EFaxBadFormat"},       {-8053, "EInvalidPageNumber"},
      {-8070, "EFaxPageError"},       {-13801, "ETapiAllocated"},
      {-13803, "ETapiBearerModeUnavail"}, {-13805, "ETapiCallUnavail"},
      {-13848, "ETapiInvalMessageID"}, {-13850, "ETapiInvalParam"},
      {-13886, "ETapiNoMultipleInstance"}, {-13928, "ETapiBusy"},
      {-13932, "ETapiGetAddrFail"},   {-13935, "ETapiVoiceNotSupported"},
      {-13936, "ETapiWaveFail"},      {-13942, "ETapiTranslateFail"},
      {-13980, "ERasLoadFail"},
  };
  for (const auto& c : cases) {
    const Raised r = Check(nullptr, c.code);
    EXPECT_EQ(r.className, c.className) << c.code;
    EXPECT_EQ(r.errorCode, c.code) << c.code;
  }
}

// Walks every negative table row. A row at or above -162 must raise one of the two runtime
// classes. A generic EAPDException must carry ErrorCode 0 and the fixed text. Any other row counts
// as mapped and must raise its own code with the row's text. The count of 166 fails if a mapping
// is added or dropped.
TEST(CheckResult, RaisesEveryTableErrorCodeWithItsTextOrAsUnmapped) {
  int mapped = 0;
  for (const AdMessageNumberLookupRecord& row : MessageTable) {
    if (row.Code >= 0) continue;
    const Raised r = Check(nullptr, row.Code);
    if (row.Code >= -162) {
      EXPECT_TRUE(r.className == "EInOutError" || r.className == "EOutOfMemory") << row.Code;
    } else if (r.className == "EAPDException") {
      EXPECT_EQ(r.errorCode, 0) << row.Code;
      EXPECT_EQ(r.message, "Ziva exception") << row.Code;
    } else {
      ++mapped;
      EXPECT_EQ(r.errorCode, row.Code);
      EXPECT_EQ(r.message, row.Text) << row.Code;
    }
  }
  EXPECT_EQ(mapped, 166);
}

// EXPECT_THROW catches by type, so each line proves that the raised class derives from the named
// group.
TEST(CheckResult, RaisedClassesDeriveFromTheirGroupBase) {
  EXPECT_THROW(CheckResult(nullptr, -1005), EGeneral);
  EXPECT_THROW(CheckResult(nullptr, -7003), EGeneral);
  EXPECT_THROW(CheckResult(nullptr, -2011), EOpenComm);
  EXPECT_THROW(CheckResult(nullptr, -3007), ESerialIO);
  EXPECT_THROW(CheckResult(nullptr, -4002), EModem);
  EXPECT_THROW(CheckResult(nullptr, -5002), ETrigger);
  EXPECT_THROW(CheckResult(nullptr, -7008), EINI);
  EXPECT_THROW(CheckResult(nullptr, -8064), EFax);
  EXPECT_THROW(CheckResult(nullptr, -13868), ETapi);
  EXPECT_THROW(CheckResult(nullptr, -13980), ERas);
  EXPECT_THROW(CheckResult(nullptr, -2011), EAPDException);
  EXPECT_THROW(CheckResult(nullptr, -2011), Exception);
}

// The code constructor finds the text under either sign, so 1005 gets the -1005 text. -1 has no
// row and takes the platform text, and -1234 has neither, giving an empty Message. The String
// constructor sets ErrorCode to 0, and what() returns the same text.
TEST(EAPDException, TakesItsMessageFromTheCodeOrFromTheGivenText) {
  const EPortNotAssigned byCode(-1005);
  EXPECT_EQ(byCode.ErrorCode, -1005);
  EXPECT_EQ(byCode.Message, "ComPort component not assigned");
  EXPECT_EQ(byCode.ClassName(), "EPortNotAssigned");

  const EAPDException positive(1005);
  EXPECT_EQ(positive.Message, "ComPort component not assigned");

  const EAPDException platformText(-1);
  EXPECT_EQ(platformText.Message, "The device does not support this operation.");

  const EAPDException noText(-1234);
  EXPECT_EQ(noText.ErrorCode, -1234);
  EXPECT_EQ(noText.Message, "");

  const EAPDException byText(String("Dispatcher already started."));
  EXPECT_EQ(byText.ErrorCode, 0);
  EXPECT_EQ(byText.Message, "Dispatcher already started.");
  EXPECT_STREQ(byText.what(), "Dispatcher already started.");

  const EInvalidProperty packet(-5501);
  EXPECT_EQ(packet.ClassName(), "EInvalidProperty");
  EXPECT_NE(dynamic_cast<const EPacket*>(&packet), nullptr);
}

}  // namespace
