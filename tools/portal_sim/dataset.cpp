/*
 * Builds answer documents as dataset XML by plain string appending, and reads request documents
 * with pugixml into maps. An answer carries the ErrorCode and ErrorMsg parameters, then each
 * dataset's column info and rows in the order given. Parsing requires a Root element, gives each
 * dataset a non-empty id, refuses a duplicate id, and refuses a cell whose column the dataset did
 * not declare. RequestDocument::value then reads single cells from a dataset's first row.
 */
#include "tools/portal_sim/dataset.h"

#include <pugixml.hpp>

#include <algorithm>

namespace corvane::portal_sim {
namespace {

// Escapes only &, <, > and ", which covers element text and double-quoted attribute values.
// Apostrophes pass through unchanged.
void appendEscaped(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out.push_back(c);
    }
  }
}

}  // namespace

std::string answerDocument(std::string_view error_code, std::string_view error_msg,
                           std::span<const DatasetAnswer> datasets) {
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Root xmlns=\"";
  out += kDatasetNamespace;
  out += "\">\n\t<Parameters>\n\t\t<Parameter id=\"ErrorCode\" type=\"string\">";
  appendEscaped(out, error_code);
  out += "</Parameter>\n\t\t<Parameter id=\"ErrorMsg\" type=\"string\">";
  appendEscaped(out, error_msg);
  out += "</Parameter>\n\t</Parameters>\n";
  for (const DatasetAnswer& ds : datasets) {
    const DatasetAnswer* data = &ds;
    out += "\t<Dataset id=\"";
    out += data->id;
    out += "\">\n\t\t<ColumnInfo>\n";
    for (auto col : *data->columns) {
      out += "\t\t\t<Column id=\"";
      out += col;
      out += "\" type=\"STRING\" size=\"256\"/>\n";
    }
    out += "\t\t</ColumnInfo>\n\t\t<Rows>\n";
    for (const auto& row : data->rows) {
      out += "\t\t\t<Row>\n";
      // A row shorter than the column list writes only its own cells, and extra cells past the
      // last column are dropped. Seven columns and a five-value row give five Col elements.
      for (std::size_t i = 0; i < data->columns->size() && i < row.size(); ++i) {
        out += "\t\t\t\t<Col id=\"";
        out += (*data->columns)[i];
        out += "\">";
        appendEscaped(out, row[i]);
        out += "</Col>\n";
      }
      out += "\t\t\t</Row>\n";
    }
    out += "\t\t</Rows>\n\t</Dataset>\n";
  }
  out += "</Root>\n";
  return out;
}

// A missing dataset, a dataset with no rows and a missing column all give the same empty string as
// a cell that is really empty.
std::string RequestDocument::value(const std::string& id, const std::string& column) const {
  auto ds = datasets.find(id);
  if (ds == datasets.end() || ds->second.empty()) return {};
  auto it = ds->second.front().find(column);
  return it == ds->second.front().end() ? std::string{} : it->second;
}

Result<RequestDocument> parseRequest(std::string_view body) {
  pugi::xml_document xml;
  // The body is read as UTF-8 whatever its declaration says.
  auto parsed = xml.load_buffer(body.data(), body.size(), pugi::parse_default, pugi::encoding_utf8);
  if (!parsed) {
    return failf("not well-formed XML at offset {}: {}", parsed.offset, parsed.description());
  }
  auto root = xml.document_element();
  if (std::string_view(root.name()) != "Root") return fail("the document element is not Root");
  RequestDocument doc;
  // When parameter ids repeat, the last value wins. A document without Parameters simply leaves
  // the map empty.
  for (auto p : root.child("Parameters").children("Parameter")) {
    doc.parameters[p.attribute("id").value()] = p.text().get();
  }
  for (auto ds : root.children("Dataset")) {
    std::string id = ds.attribute("id").value();
    if (id.empty()) return fail("a Dataset has no id");
    if (doc.datasets.contains(id)) return failf("dataset {} appears twice", id);
    std::vector<std::string> declared;
    for (auto col : ds.child("ColumnInfo").children("Column")) {
      declared.emplace_back(col.attribute("id").value());
    }
    // The dataset is recorded in declared, order and datasets before any row is read, so a dataset
    // without Rows still appears with no rows.
    doc.declared[id] = declared;
    doc.order.push_back(id);
    auto& rows = doc.datasets[id];
    for (auto row : ds.child("Rows").children("Row")) {
      auto& cells = rows.emplace_back();
      for (auto col : row.children("Col")) {
        std::string cid = col.attribute("id").value();
        // One undeclared cell fails the whole parse. Declared columns missing from a row are just
        // absent from its map, and a repeated Col id keeps the last value.
        if (std::find(declared.begin(), declared.end(), cid) == declared.end()) {
          return failf("dataset {} has a value for the undeclared column {}", id, cid);
        }
        cells[cid] = col.text().get();
      }
    }
  }
  return doc;
}

}  // namespace corvane::portal_sim
