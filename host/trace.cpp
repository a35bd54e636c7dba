#include <cstdio>
#include <string>
#include <vector>

#include "host/platform.h"

namespace host {

namespace {

TraceField& AddField(std::vector<TraceField>& fields, const char* key, TraceField::Kind kind) {
  TraceField& field = fields.emplace_back();
  field.key = key;
  field.kind = kind;
  return field;
}

}  // namespace

TraceEvent& TraceEvent::Num(const char* key, long long value) {
  AddField(fields, key, TraceField::Kind::kNumber).number = value;
  return *this;
}

TraceEvent& TraceEvent::Text(const char* key, const std::string& value) {
  AddField(fields, key, TraceField::Kind::kText).text = value;
  return *this;
}

TraceEvent& TraceEvent::Rect(const char* key, long long left, long long top, long long right,
                             long long bottom) {
  TraceField& field = AddField(fields, key, TraceField::Kind::kRect);
  field.rect[0] = left;
  field.rect[1] = top;
  field.rect[2] = right;
  field.rect[3] = bottom;
  return *this;
}

TraceEvent& TraceEvent::TextOrNull(const char* key, const char* value) {
  if (value != nullptr) return Text(key, value);
  AddField(fields, key, TraceField::Kind::kNull);
  return *this;
}

const TraceField* TraceEvent::Find(const char* key) const {
  for (const TraceField& field : fields) {
    if (field.key == key) return &field;
  }
  return nullptr;
}

std::string TraceEvent::GetText(const char* key) const {
  const TraceField* field = Find(key);
  return field != nullptr && field->kind == TraceField::Kind::kText ? field->text : std::string();
}

long long TraceEvent::GetNum(const char* key) const {
  const TraceField* field = Find(key);
  return field != nullptr && field->kind == TraceField::Kind::kNumber ? field->number : 0;
}

namespace {

// The texts are DOS bytes in no particular code page, so every byte outside
// printable ASCII is written as its own code point: a reader gets the bytes
// back exactly, whatever they were.
void AppendJsonString(std::string& out, const std::string& bytes) {
  out += '"';
  for (unsigned char c : bytes) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    }
  }
  out += '"';
}

}  // namespace

std::string ToJsonLine(const TraceEvent& event) {
  std::string out = "{\"t\":" + std::to_string(event.t) + ",\"call\":";
  AppendJsonString(out, event.call);
  for (const TraceField& field : event.fields) {
    out += ',';
    AppendJsonString(out, field.key);
    out += ':';
    switch (field.kind) {
      case TraceField::Kind::kNumber:
        out += std::to_string(field.number);
        break;
      case TraceField::Kind::kText:
        AppendJsonString(out, field.text);
        break;
      case TraceField::Kind::kRect:
        out += '[';
        for (int i = 0; i < 4; ++i) {
          if (i > 0) out += ',';
          out += std::to_string(field.rect[i]);
        }
        out += ']';
        break;
      case TraceField::Kind::kNull:
        out += "null";
        break;
    }
  }
  out += '}';
  return out;
}

}  // namespace host
