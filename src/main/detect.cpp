#include "main/detect.h"

#include <fmt/format.h>

namespace velmo {

// Only the --device path for now; detection over fastboot comes with the
// device link.
Result<Device> resolve_device(const CliContext& ctx) {
    if (auto id = option_value(ctx.options, "--device")) {
        for (const auto& d : ctx.devices)
            if (d.id == *id) return d;
        return fail(fmt::format("Chưa hỗ trợ máy '{}'. Xem: velmo devices", *id));
    }
    return fail("Không thấy máy ở chế độ fastboot. Tắt máy, giữ Nguồn + Giảm âm lượng, rồi cắm cáp USB.");
}

}  // namespace velmo
