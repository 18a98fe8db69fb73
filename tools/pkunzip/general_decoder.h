// The general decoder: libarchive, loaded from the host when first needed, with
// Info-ZIP's unzip behind it for the PKZIP 1.x methods libarchive lacks.
#ifndef ZANDREL_TOOLS_PKUNZIP_GENERAL_DECODER_H_
#define ZANDREL_TOOLS_PKUNZIP_GENERAL_DECODER_H_

#include <string>

namespace zandrel {

// As ExtractMember, for the archive at the host path `archive`.
bool ExtractWithGeneralDecoder(const std::string& archive, const std::string& member,
                               std::string& data, std::string& reason);

}  // namespace zandrel

#endif  // ZANDREL_TOOLS_PKUNZIP_GENERAL_DECODER_H_
