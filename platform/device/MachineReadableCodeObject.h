#pragma once
// A machine-readable code (a barcode, a QR code) the camera read: its type identifier
// ("org.iso.QRCode", "org.gs1.EAN-13", ...) and its text. Created by name as
// "AVMetadataMachineReadableCodeObject".
#include "platform/device/MetadataObject.h"

namespace plat {

// The type identifiers of the codes the camera can read, in the platform's order.
inline constexpr const char* kMetadataObjectTypeUPCECode = "org.gs1.UPC-E";
inline constexpr const char* kMetadataObjectTypeCode39Code = "org.iso.Code39";
inline constexpr const char* kMetadataObjectTypeCode39Mod43Code = "org.iso.Code39Mod43";
inline constexpr const char* kMetadataObjectTypeEAN13Code = "org.gs1.EAN-13";
inline constexpr const char* kMetadataObjectTypeEAN8Code = "org.gs1.EAN-8";
inline constexpr const char* kMetadataObjectTypeCode93Code = "com.intermec.Code93";
inline constexpr const char* kMetadataObjectTypeCode128Code = "org.iso.Code128";
inline constexpr const char* kMetadataObjectTypePDF417Code = "org.iso.PDF417";
inline constexpr const char* kMetadataObjectTypeQRCode = "org.iso.QRCode";
inline constexpr const char* kMetadataObjectTypeAztecCode = "org.iso.Aztec";

class MachineReadableCodeObject : public MetadataObject {
    KX_DECLARE_CLASS(MachineReadableCodeObject)
public:
    MachineReadableCodeObject() = default;
    MachineReadableCodeObject(std::string type, std::string value)
        : MetadataObject(std::move(type)), stringValue(std::move(value)) {}
    ~MachineReadableCodeObject() override;

    std::string stringValue;
};

}  // namespace plat
