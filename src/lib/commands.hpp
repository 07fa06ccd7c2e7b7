#pragma once
#include <string_view>

#include "shell/call.hpp"

namespace ravlo {

/// The program's eight command names, as the page calls them.
namespace command_name {
inline constexpr std::string_view copy_file = "copy_file";
inline constexpr std::string_view send_frame = "send_frame";
inline constexpr std::string_view encode_video = "encode_video";
inline constexpr std::string_view precise_sleep = "precise_sleep";
inline constexpr std::string_view cleanup_temp_dir = "cleanup_temp_dir";
inline constexpr std::string_view start_streaming_encode = "start_streaming_encode";
inline constexpr std::string_view finish_streaming_encode = "finish_streaming_encode";
inline constexpr std::string_view cancel_streaming_encode = "cancel_streaming_encode";
}  // namespace command_name

/// Routes a call to one of the program's eight commands. False when the name is none of them;
/// the call is then left unanswered for the shell to refuse. Task commands take the call over
/// (it is moved from); on-the-spot commands are answered before this returns.
bool dispatch_command(shell::CommandCall& call);

}  // namespace ravlo
