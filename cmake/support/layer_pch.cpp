// The one source of a layer's precompiled-header target: compiling it builds the layer's header,
// which every target of the layer then reuses.
