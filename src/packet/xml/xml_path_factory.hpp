// The registration of packet/xml's reading and writing paths with the packet reader and writer:
// the class factory installs xmlPathFactory() on every DSEXTRACT and DSDATAPACKET it creates.
#pragma once

#include <memory>

#include "packet/binary/xml_hooks.hpp"

namespace ostrel::xml {

// Creates the XML reading path of one reader; 0x2501 when it cannot allocate.
StatusCode createXmlReadPath(ReaderState& state, std::unique_ptr<XmlReadPath>* out);
// Creates the XML writing path of one writer, with the writer's current text options;
// 0x2501 when it cannot allocate.
StatusCode createXmlWritePath(WriterState& state, std::unique_ptr<XmlWritePath>* out);

// The factory instance; lives for the whole process.
const XmlPathFactory& xmlPathFactory();

}  // namespace ostrel::xml
