// The text form of a ContainerPlan read by mkcontainer. DescriptionSyntax() documents it.
#pragma once

#include "containerbuilder/ContainerPlan.h"

#include <istream>
#include <stdexcept>
#include <string>

namespace ContainerBuilder {

class XDescriptionError : public std::runtime_error {
public:
    XDescriptionError(int line, const std::string& message);
    int GetLine() const { return m_line; }

private:
    int m_line;
};

// baseDir resolves relative "file" paths; contents of files are read here.
ContainerPlan ParseDescription(std::istream& in, const std::string& baseDir);

const char* DescriptionSyntax();

} // namespace ContainerBuilder
