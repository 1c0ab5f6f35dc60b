#pragma once
// Small readers over the parsed TinyXML documents, shared by the configuration and skin accessors.
#include <tinyxml.h>

#include <string>

// The first child element named name, or null (also for a null parent).
inline TiXmlElement* XmlChild(TiXmlNode* parent, const std::string& name) {
    return parent != nullptr ? parent->FirstChildElement(name.c_str()) : nullptr;
}

// The text of an element; null when the element is missing or has no text.
inline const char* XmlText(TiXmlElement* element) { return element != nullptr ? element->GetText() : nullptr; }

// Every backslash-r-backslash-n sequence of a text becomes a carriage return and a line feed.
std::string ExpandLineBreaks(std::string text);
