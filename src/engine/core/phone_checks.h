#pragma once
// The phone a command talks to: one phone, switched to fastboot and ready,
// the catalogue device's product with its bootloader unlocked, and still the
// same phone right before anything is written to it.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/result.h"
#include "records/device.h"

namespace velmo {

// The pause after asking a phone to restart into its bootloader, before the
// fastboot polls begin.
inline constexpr int kRestartPauseSeconds = 3;

// What a query answered nothing readable to is shown as.
inline constexpr const char* kUnknownAnswer = "không rõ";

// Whether the device's catalogue entry lists the fastboot product.
bool lists_product(const Device& device, const std::string& product);

// A phone in Android restarted into its bootloader and waited for; two
// phones over adb (and none in fastboot) are refused, naming both, before
// either is restarted.
Result<void> ensure_fastboot();
// Until a phone is in fastboot: the one with that serial when given (a phone
// we restarted ourselves from fastboot).
Result<void> wait_for_fastboot(const std::optional<std::string>& serial = std::nullopt);
// (serial, product)
Result<std::pair<std::string, std::string>> single_fastboot_device();
Result<void> check_product_unlocked(const Device& device);
// check_product_unlocked, giving the (serial, product) of the phone checked.
Result<std::pair<std::string, std::string>> check_product_unlocked_phone(const Device& device);
// Right before a partition is written: the one phone in fastboot must still
// be the one that was checked and warned about (a phone can be swapped
// while a prompt waits).
Result<void> same_fastboot_phone(const std::pair<std::string, std::string>& checked);
// The same for the first phone in recovery, which menu-os writes through.
Result<void> same_recovery_phone(const std::pair<std::string, std::string>& checked);
// The failure of both: the phone found now against the one checked.
std::string other_phone_message(const std::pair<std::string, std::string>& now,
                                const std::pair<std::string, std::string>& checked);
inline constexpr const char* kNeedRecovery =
    "Cần máy ở TWRP (recovery) có adb: fastboot boot twrp recovery.img trước";

}  // namespace velmo
