// "Did you mean": the closest of the names a place accepts to a word that
// none of them is.
#include <algorithm>
#include <cctype>

#include "tools/scrpack/text.h"

namespace {

// Edits (insert, delete, replace, swap two neighbours) between a and b,
// ignoring case.
size_t edit_distance(const std::string& a, const std::string& b) {
    auto low = [](char c) { return char(std::tolower(static_cast<unsigned char>(c))); };
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); i++) d[i][0] = i;
    for (size_t j = 0; j <= b.size(); j++) d[0][j] = j;
    for (size_t i = 1; i <= a.size(); i++) {
        for (size_t j = 1; j <= b.size(); j++) {
            size_t cost = low(a[i - 1]) == low(b[j - 1]) ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            if (i > 1 && j > 1 && low(a[i - 1]) == low(b[j - 2]) && low(a[i - 2]) == low(b[j - 1]))
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[a.size()][b.size()];
}

}  // namespace

std::string closest_name(const std::string& word, const std::vector<std::string>& names) {
    std::string best;
    size_t best_distance = 0;
    for (const std::string& name : names) {
        size_t distance = edit_distance(word, name);
        if (best.empty() || distance < best_distance) best = name, best_distance = distance;
    }
    // Close enough to be a slip: a third of the longer word, at least one edit.
    size_t allowed = std::max<size_t>(1, std::max(word.size(), best.size()) / 3);
    return !best.empty() && best_distance <= allowed ? best : std::string();
}

std::string did_you_mean(const std::string& word, const std::vector<std::string>& names) {
    std::string best = closest_name(word, names);
    return best.empty() ? std::string() : "; did you mean '" + best + "'?";
}
