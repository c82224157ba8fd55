// A hand writer of small PDFs for the tests: objects as text, a correct cross-reference
// table, and a trailer /Root written as given (so a direct catalog can be tried too).
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "tavo/result.hpp"

namespace pdftest {

// objects[i] is object i + 1.
inline std::string make(const std::vector<std::string>& objects,
                        const std::string& root = "1 0 R") {
    std::string out = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(out.size());
        out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t xref = out.size();
    out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (auto o : offsets) {
        char line[32];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", o);
        out += line;
    }
    out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root " + root +
           " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return out;
}

inline const std::string kPages = "<< /Type /Pages /Kids [] /Count 0 >>";

// A catalog (object 1) with pages (object 2) and the given /Perms value, plus more objects
// from number 3 on.
inline std::string with_perms(const std::string& perms, std::vector<std::string> more = {}) {
    std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R /Perms " + perms + " >>",
                                        kPages};
    objects.insert(objects.end(), more.begin(), more.end());
    return make(objects);
}

inline tavo::Bytes bytes(const std::string& s) { return tavo::Bytes(s.begin(), s.end()); }

}  // namespace pdftest
