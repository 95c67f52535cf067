/*
 * Turns ATT opcodes and error codes into fixed English text for the stream operators in the
 * header, and so for messages and test output. The two overloads share no state and call nothing;
 * the enum type alone picks the table, so the same byte reads differently in each: 0x0A is "Read
 * Request" as an Opcode and "Attribute Not Found" as an Error. Both return string literals, so the
 * pointer is never null, stays valid for the whole run and must not be freed.
 */
#include "sim/ble/att.h"

namespace zy::sim::ble::att {

// Has no default case, so that a compiler with switch warnings on can point out an enumerator
// added to the header but not here.
const char* name(Opcode op) {
    switch (op) {
    case Opcode::ErrorRsp: return "Error Response";
    case Opcode::ExchangeMtuReq: return "Exchange MTU Request";
    case Opcode::ExchangeMtuRsp: return "Exchange MTU Response";
    case Opcode::FindInformationReq: return "Find Information Request";
    case Opcode::FindInformationRsp: return "Find Information Response";
    case Opcode::FindByTypeValueReq: return "Find By Type Value Request";
    case Opcode::FindByTypeValueRsp: return "Find By Type Value Response";
    case Opcode::ReadByTypeReq: return "Read By Type Request";
    case Opcode::ReadByTypeRsp: return "Read By Type Response";
    case Opcode::ReadReq: return "Read Request";
    case Opcode::ReadRsp: return "Read Response";
    case Opcode::ReadBlobReq: return "Read Blob Request";
    case Opcode::ReadBlobRsp: return "Read Blob Response";
    case Opcode::ReadMultipleReq: return "Read Multiple Request";
    case Opcode::ReadMultipleRsp: return "Read Multiple Response";
    case Opcode::ReadByGroupTypeReq: return "Read By Group Type Request";
    case Opcode::ReadByGroupTypeRsp: return "Read By Group Type Response";
    case Opcode::WriteReq: return "Write Request";
    case Opcode::WriteRsp: return "Write Response";
    case Opcode::PrepareWriteReq: return "Prepare Write Request";
    case Opcode::PrepareWriteRsp: return "Prepare Write Response";
    case Opcode::ExecuteWriteReq: return "Execute Write Request";
    case Opcode::ExecuteWriteRsp: return "Execute Write Response";
    case Opcode::HandleValueNtf: return "Handle Value Notification";
    case Opcode::HandleValueInd: return "Handle Value Indication";
    case Opcode::HandleValueCfm: return "Handle Value Confirmation";
    case Opcode::WriteCmd: return "Write Command";
    // 0xD2 is Write Command's 0x52 with bit 7 set too, so the two differ only if the whole byte is
    // compared.
    case Opcode::SignedWriteCmd: return "Signed Write Command";
    }
    // Reached for a value without an enumerator: the server casts any request byte to Opcode, so
    // 0x20, say, ends here. The number itself is not in the text.
    return "unknown opcode";
}

const char* name(Error error) {
    switch (error) {
    case Error::InvalidHandle: return "Invalid Handle";
    case Error::ReadNotPermitted: return "Read Not Permitted";
    case Error::WriteNotPermitted: return "Write Not Permitted";
    case Error::InvalidPdu: return "Invalid PDU";
    case Error::InsufficientAuthentication: return "Insufficient Authentication";
    case Error::RequestNotSupported: return "Request Not Supported";
    case Error::InvalidOffset: return "Invalid Offset";
    case Error::InsufficientAuthorization: return "Insufficient Authorization";
    case Error::PrepareQueueFull: return "Prepare Queue Full";
    case Error::AttributeNotFound: return "Attribute Not Found";
    case Error::AttributeNotLong: return "Attribute Not Long";
    case Error::InsufficientEncryptionKeySize: return "Insufficient Encryption Key Size";
    case Error::InvalidAttributeValueLength: return "Invalid Attribute Value Length";
    case Error::UnlikelyError: return "Unlikely Error";
    case Error::InsufficientEncryption: return "Insufficient Encryption";
    case Error::UnsupportedGroupType: return "Unsupported Group Type";
    case Error::InsufficientResources: return "Insufficient Resources";
    }
    // An Error can also be cast from the code an event handler set, which need not be one listed
    // above.
    return "unknown error";
}

}  // namespace zy::sim::ble::att
