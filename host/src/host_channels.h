#pragma once

#include <QString>

#include <functional>
#include <vector>

namespace host {

class EngineView;

// One host channel service: its channel name and its registration, which creates the channel with
// EngineView::createChannel (kept as long as the engine, which lives as long as the process) and
// installs its handler.
struct HostChannelService {
    QString channelName;
    std::function<void(EngineView&)> registerWith;
};

// The services the main window registers, in their fixed order: conversion, scanner, share and
// mail, WhatsApp, print. Each service adds itself here when it is built.
const std::vector<HostChannelService>& hostChannelServices();

void registerHostChannels(EngineView& view);

} // namespace host
