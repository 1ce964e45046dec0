/*
 * Prints a parameter list as aligned text in two passes: the rows are collected first, because a
 * column's width is known only once its longest cell has been seen, then padded and written. The
 * heading is simply the first row, so it counts towards the widths.
 */
#include "host/cli/param_table.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "host/cli/param_value.h"

namespace hostcli {

void writeParamTable(qn::IParamList& list, std::ostream& out) {
    using Row = std::array<std::string, 5>;
    std::vector<Row> rows{{"name", "type", "access", "value", "description"}};
    for (std::uint32_t i = 0; i < list.count(); ++i) {
        qn::IParam* param = list.at(i);
        if (param == nullptr) continue;
        const bool readOnly = (param->flags() & qn::kParamReadOnly) != 0;
        rows.push_back({oneLine(param->name()), paramTypeName(param->type()),
                        readOnly ? "read-only" : "setting", paramValueText(*param),
                        oneLine(param->description())});
    }
    // Four widths for five columns: the description comes last and is not padded.
    std::array<std::size_t, 4> widths{};
    for (const Row& row : rows)
        for (std::size_t column = 0; column < widths.size(); ++column)
            widths[column] = std::max(widths[column], row[column].size());
    for (const Row& row : rows) {
        // Two spaces separate the columns: with a widest cell of 10, a cell of 4 characters is
        // followed by 10 - 4 + 2 = 8.
        for (std::size_t column = 0; column < widths.size(); ++column)
            out << row[column] << std::string(widths[column] - row[column].size() + 2, ' ');
        out << row.back() << '\n';
    }
}

}  // namespace hostcli
