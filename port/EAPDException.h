/*
 * Declares the component exception hierarchy. EAPDException carries the result code, eleven group
 * bases derive from it, and every leaf derives from one group. Each of these classes is made by
 * one macro that inherits its base's constructors and names the class in ClassName. A handler can
 * therefore catch one leaf, a whole group, or everything through EAPDException. CheckResult is
 * where negative result codes become these exceptions or library ones.
 */
#pragma once
// The exceptions of the serial components and the routine that turns a negative
// result code into one.
#include <cstdint>
#include "platform/vcl/Classes.h"
#include "platform/vcl/SysUtils.h"

// The base of the component exceptions. ErrorCode is the result code the exception
// was made from, or 0 when it was made from a text.
class EAPDException : public Exception {
 public:
  // The message is the code's text (ErrorText of |code|).
  explicit EAPDException(int32_t code);
  // ErrorCode 0; the message as given.
  explicit EAPDException(const String& message);
  // Overridden, so it is virtual through Exception, and a caught base reference still reports the
  // most-derived name, since each macro class overrides it again.
  String ClassName() const override { return "EAPDException"; }
  int32_t ErrorCode;
};

// Each class adds no field. using Base::Base lets it be built from a code or a text exactly as its
// base is, and #Name turns the class name into the ClassName string, so EBaudRate reports
// "EBaudRate". The macro leaves off the final semicolon for each use to supply.
#define DORU_EXCEPTION_CLASS(Name, Base)                  \
  class Name : public Base {                             \
   public:                                               \
    using Base::Base;                                    \
    String ClassName() const override { return #Name; }  \
  }

// Group bases.
DORU_EXCEPTION_CLASS(EGeneral, EAPDException);
// The group bases derive straight from EAPDException, so every class below, at any depth, carries
// ErrorCode and is caught by a handler for EAPDException.
DORU_EXCEPTION_CLASS(EOpenComm, EAPDException);
DORU_EXCEPTION_CLASS(ESerialIO, EAPDException);
DORU_EXCEPTION_CLASS(EModem, EAPDException);
DORU_EXCEPTION_CLASS(ETrigger, EAPDException);
DORU_EXCEPTION_CLASS(EPacket, EAPDException);
// EProtocol gets no leaf in this header; only the class itself can be thrown from here.
DORU_EXCEPTION_CLASS(EProtocol, EAPDException);
DORU_EXCEPTION_CLASS(EINI, EAPDException);
DORU_EXCEPTION_CLASS(EFax, EAPDException);
DORU_EXCEPTION_CLASS(ETapi, EAPDException);
DORU_EXCEPTION_CLASS(ERas, EAPDException);

// Leaves derive from their group, not the root. A handler for EGeneral catches these eight, but no
// leaf of another group.
DORU_EXCEPTION_CLASS(EBadArgument, EGeneral);
DORU_EXCEPTION_CLASS(EGotQuitMsg, EGeneral);
DORU_EXCEPTION_CLASS(EBufferTooBig, EGeneral);
DORU_EXCEPTION_CLASS(EPortNotAssigned, EGeneral);
DORU_EXCEPTION_CLASS(EInternal, EGeneral);
DORU_EXCEPTION_CLASS(EModemNotAssigned, EGeneral);
DORU_EXCEPTION_CLASS(EPhonebookNotAssigned, EGeneral);
DORU_EXCEPTION_CLASS(ECannotUseWithWinSock, EGeneral);

// The twelve leaves of EOpenComm. A handler for EOpenComm placed before one for EBaudRate would
// take EBaudRate first, as C++ tries handlers in order.
DORU_EXCEPTION_CLASS(EBadId, EOpenComm);
DORU_EXCEPTION_CLASS(EBaudRate, EOpenComm);
DORU_EXCEPTION_CLASS(EByteSize, EOpenComm);
DORU_EXCEPTION_CLASS(EDefault, EOpenComm);
DORU_EXCEPTION_CLASS(EHardware, EOpenComm);
DORU_EXCEPTION_CLASS(EMemory, EOpenComm);
DORU_EXCEPTION_CLASS(ECommNotOpen, EOpenComm);
DORU_EXCEPTION_CLASS(EAlreadyOpen, EOpenComm);
DORU_EXCEPTION_CLASS(ENoHandles, EOpenComm);
DORU_EXCEPTION_CLASS(ENoTimers, EOpenComm);
DORU_EXCEPTION_CLASS(ENoPortSelected, EOpenComm);
DORU_EXCEPTION_CLASS(ENotOpenedByTapi, EOpenComm);

// ESerialIO's nine leaves, siblings of the EOpenComm ones: neither group's handler catches the
// other's.
DORU_EXCEPTION_CLASS(ENullApi, ESerialIO);
DORU_EXCEPTION_CLASS(ERegisterHandlerFailed, ESerialIO);
DORU_EXCEPTION_CLASS(EPutBlockFail, ESerialIO);
DORU_EXCEPTION_CLASS(EGetBlockFail, ESerialIO);
DORU_EXCEPTION_CLASS(EOutputBufferTooSmall, ESerialIO);
DORU_EXCEPTION_CLASS(EBufferIsEmpty, ESerialIO);
DORU_EXCEPTION_CLASS(ETracingNotEnabled, ESerialIO);
DORU_EXCEPTION_CLASS(ELoggingNotEnabled, ESerialIO);
DORU_EXCEPTION_CLASS(EBaseAddressNotSet, ESerialIO);

// EModem's eight leaves; a handler for EModem catches each of them.
DORU_EXCEPTION_CLASS(EModemNotStarted, EModem);
DORU_EXCEPTION_CLASS(EModemBusy, EModem);
DORU_EXCEPTION_CLASS(EModemNotDialing, EModem);
DORU_EXCEPTION_CLASS(ENotDialing, EModem);
DORU_EXCEPTION_CLASS(EAlreadyDialing, EModem);
DORU_EXCEPTION_CLASS(EModemNotResponding, EModem);
DORU_EXCEPTION_CLASS(EModemRejectedCommand, EModem);
DORU_EXCEPTION_CLASS(EModemStatusMismatch, EModem);

// ETrigger's three leaves.
DORU_EXCEPTION_CLASS(ENoMoreTriggers, ETrigger);
DORU_EXCEPTION_CLASS(ETriggerTooLong, ETrigger);
DORU_EXCEPTION_CLASS(EBadTriggerHandle, ETrigger);

// Raised directly by a data-packet component; no result code maps to it.
DORU_EXCEPTION_CLASS(EInvalidProperty, EPacket);

// EINI's ten leaves, all caught by a handler for EINI.
DORU_EXCEPTION_CLASS(EKeyTooLong, EINI);
DORU_EXCEPTION_CLASS(EDataTooLarge, EINI);
DORU_EXCEPTION_CLASS(EIniWrite, EINI);
DORU_EXCEPTION_CLASS(EIniRead, EINI);
DORU_EXCEPTION_CLASS(ERecordExists, EINI);
DORU_EXCEPTION_CLASS(ERecordNotFound, EINI);
DORU_EXCEPTION_CLASS(EDatabaseFull, EINI);
DORU_EXCEPTION_CLASS(EDatabaseEmpty, EINI);
DORU_EXCEPTION_CLASS(EBadFieldList, EINI);
DORU_EXCEPTION_CLASS(EBadFieldForIndex, EINI);

// EFax's seventeen leaves, all caught by a handler for EFax.
DORU_EXCEPTION_CLASS(EFaxBadFormat, EFax);
DORU_EXCEPTION_CLASS(EBadGraphicsFormat, EFax);
DORU_EXCEPTION_CLASS(EConvertAbort, EFax);
DORU_EXCEPTION_CLASS(EUnpackAbort, EFax);
DORU_EXCEPTION_CLASS(ECantMakeBitmap, EFax);
DORU_EXCEPTION_CLASS(EInvalidPageNumber, EFax);
DORU_EXCEPTION_CLASS(EFaxBadMachine, EFax);
DORU_EXCEPTION_CLASS(EFaxBadModemResult, EFax);
DORU_EXCEPTION_CLASS(EFaxTrainError, EFax);
DORU_EXCEPTION_CLASS(EFaxInitError, EFax);
DORU_EXCEPTION_CLASS(EFaxBusy, EFax);
DORU_EXCEPTION_CLASS(EFaxVoiceCall, EFax);
DORU_EXCEPTION_CLASS(EFaxDataCall, EFax);
DORU_EXCEPTION_CLASS(EFaxNoDialTone, EFax);
DORU_EXCEPTION_CLASS(EFaxNoCarrier, EFax);
DORU_EXCEPTION_CLASS(EFaxSessionError, EFax);
DORU_EXCEPTION_CLASS(EFaxPageError, EFax);

// ETapi's ninety-two leaves, all caught by a handler for ETapi or EAPDException.
DORU_EXCEPTION_CLASS(ETapiAllocated, ETapi);
DORU_EXCEPTION_CLASS(ETapiBadDeviceID, ETapi);
DORU_EXCEPTION_CLASS(ETapiBearerModeUnavail, ETapi);
DORU_EXCEPTION_CLASS(ETapiCallUnavail, ETapi);
DORU_EXCEPTION_CLASS(ETapiCompletionOverrun, ETapi);
DORU_EXCEPTION_CLASS(ETapiConferenceFull, ETapi);
DORU_EXCEPTION_CLASS(ETapiDialBilling, ETapi);
DORU_EXCEPTION_CLASS(ETapiDialDialtone, ETapi);
DORU_EXCEPTION_CLASS(ETapiDialPrompt, ETapi);
DORU_EXCEPTION_CLASS(ETapiDialQuiet, ETapi);
DORU_EXCEPTION_CLASS(ETapiIncompatibleApiVersion, ETapi);
DORU_EXCEPTION_CLASS(ETapiIncompatibleExtVersion, ETapi);
DORU_EXCEPTION_CLASS(ETapiIniFileCorrupt, ETapi);
DORU_EXCEPTION_CLASS(ETapiInUse, ETapi);
DORU_EXCEPTION_CLASS(ETapiInvalAddress, ETapi);
DORU_EXCEPTION_CLASS(ETapiInvalAddressID, ETapi);
DORU_EXCEPTION_CLASS(ETapiInvalAddressMode, ETapi);
DORU_EXCEPTION_CLASS(ETapiInvalAddressState, ETapi);
DORU_EXCEPTION_CLASS(ETapiInvalAppHandle, ETapi);
DORU_EXCEPTION_CLASS(ETapiInvalAppName, ETapi);
DORU_EXCEPTION_CLASS(ETapiInvalBearerMode, ETapi);
DORU_EXCEPTION_CLASS(ETapiInvalCallComplMode, ETapi);
DORU_EXCEPTION_CLASS(ETapiInvalCallHandle, ETapi);
DORU_EXCEPTION_CLASS(ETapiInvalCallParams, ETapi);
DORU_EXCEPTION_CLASS(ETapiInvalCallPrivilege, ETapi);
DORU_EXCEPTION_CLASS(ETapiInvalCallSelect, ETapi);
DORU_EXCEPTION_CLASS(ETapiInvalCallState, ETapi);
DORU_EXCEPTION_CLASS(ETapiInvalCallStatelist, ETapi);
DORU_EXCEPTION_CLASS(ETapiInvalCard, ETapi);
DORU_EXCEPTION_CLASS(ETapiInvalCompletionID, ETapi);
DORU_EXCEPTION_CLASS(ETapiInvalConfCallHandle, ETapi);
DORU_EXCEPTION_CLASS(ETapiInvalConsultCallHandle, ETapi);
DORU_EXCEPTION_CLASS(ETapiInvalCountryCode, ETapi);
DORU_EXCEPTION_CLASS(ETapiInvalDeviceClass, ETapi);
DORU_EXCEPTION_CLASS(ETapiInvalDeviceHandle, ETapi);
DORU_EXCEPTION_CLASS(ETapiInvalDialParams, ETapi);
DORU_EXCEPTION_CLASS(ETapiInvalDigitList, ETapi);
DORU_EXCEPTION_CLASS(ETapiInvalDigitMode, ETapi);
DORU_EXCEPTION_CLASS(ETapiInvalDigits, ETapi);
DORU_EXCEPTION_CLASS(ETapiInvalExtVersion, ETapi);
DORU_EXCEPTION_CLASS(ETapiInvalGroupID, ETapi);
DORU_EXCEPTION_CLASS(ETapiInvalLineHandle, ETapi);
DORU_EXCEPTION_CLASS(ETapiInvalLineState, ETapi);
DORU_EXCEPTION_CLASS(ETapiInvalLocation, ETapi);
DORU_EXCEPTION_CLASS(ETapiInvalMediaList, ETapi);
DORU_EXCEPTION_CLASS(ETapiInvalMediaMode, ETapi);
DORU_EXCEPTION_CLASS(ETapiInvalMessageID, ETapi);
DORU_EXCEPTION_CLASS(ETapiInvalParam, ETapi);
DORU_EXCEPTION_CLASS(ETapiInvalParkID, ETapi);
DORU_EXCEPTION_CLASS(ETapiInvalParkMode, ETapi);
DORU_EXCEPTION_CLASS(ETapiInvalPointer, ETapi);
DORU_EXCEPTION_CLASS(ETapiInvalPrivSelect, ETapi);
DORU_EXCEPTION_CLASS(ETapiInvalRate, ETapi);
DORU_EXCEPTION_CLASS(ETapiInvalRequestMode, ETapi);
DORU_EXCEPTION_CLASS(ETapiInvalTerminalID, ETapi);
DORU_EXCEPTION_CLASS(ETapiInvalTerminalMode, ETapi);
DORU_EXCEPTION_CLASS(ETapiInvalTimeout, ETapi);
DORU_EXCEPTION_CLASS(ETapiInvalTone, ETapi);
DORU_EXCEPTION_CLASS(ETapiInvalToneList, ETapi);
DORU_EXCEPTION_CLASS(ETapiInvalToneMode, ETapi);
DORU_EXCEPTION_CLASS(ETapiInvalTransferMode, ETapi);
DORU_EXCEPTION_CLASS(ETapiLineMapperFailed, ETapi);
DORU_EXCEPTION_CLASS(ETapiNoConference, ETapi);
DORU_EXCEPTION_CLASS(ETapiNoDevice, ETapi);
DORU_EXCEPTION_CLASS(ETapiNoDriver, ETapi);
DORU_EXCEPTION_CLASS(ETapiNoMem, ETapi);
DORU_EXCEPTION_CLASS(ETapiNoRequest, ETapi);
DORU_EXCEPTION_CLASS(ETapiNotOwner, ETapi);
DORU_EXCEPTION_CLASS(ETapiNotRegistered, ETapi);
DORU_EXCEPTION_CLASS(ETapiOperationFailed, ETapi);
DORU_EXCEPTION_CLASS(ETapiOperationUnavail, ETapi);
DORU_EXCEPTION_CLASS(ETapiRateUnavail, ETapi);
DORU_EXCEPTION_CLASS(ETapiResourceUnavail, ETapi);
DORU_EXCEPTION_CLASS(ETapiRequestOverrun, ETapi);
DORU_EXCEPTION_CLASS(ETapiStructureTooSmall, ETapi);
DORU_EXCEPTION_CLASS(ETapiTargetNotFound, ETapi);
DORU_EXCEPTION_CLASS(ETapiTargetSelf, ETapi);
DORU_EXCEPTION_CLASS(ETapiUninitialized, ETapi);
DORU_EXCEPTION_CLASS(ETapiUserUserInfoTooBig, ETapi);
DORU_EXCEPTION_CLASS(ETapiReinit, ETapi);
DORU_EXCEPTION_CLASS(ETapiAddressBlocked, ETapi);
DORU_EXCEPTION_CLASS(ETapiBillingRejected, ETapi);
DORU_EXCEPTION_CLASS(ETapiInvalFeature, ETapi);
DORU_EXCEPTION_CLASS(ETapiNoMultipleInstance, ETapi);
DORU_EXCEPTION_CLASS(ETapiBusy, ETapi);
DORU_EXCEPTION_CLASS(ETapiNotSet, ETapi);
DORU_EXCEPTION_CLASS(ETapiNoSelect, ETapi);
DORU_EXCEPTION_CLASS(ETapiLoadFail, ETapi);
DORU_EXCEPTION_CLASS(ETapiGetAddrFail, ETapi);
DORU_EXCEPTION_CLASS(ETapiVoiceNotSupported, ETapi);
DORU_EXCEPTION_CLASS(ETapiWaveFail, ETapi);
DORU_EXCEPTION_CLASS(ETapiTranslateFail, ETapi);

// ERas's single leaf. A handler for ERas catches it as well as a thrown ERas.
DORU_EXCEPTION_CLASS(ERasLoadFail, ERas);

#undef DORU_EXCEPTION_CLASS

// Returns code when it is not negative, or when sender (which may be null) is being
// loaded from its form. Otherwise raises: EOutOfMemory for -8, EInOutError for the
// rest of -2..-162 (ErrorCode |code|), the mapped EAPDException subclass for a
// component code, and EAPDException("Ziva exception") for any other negative code.
int32_t CheckResult(TComponent* sender, int32_t code);
