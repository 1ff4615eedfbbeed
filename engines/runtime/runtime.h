#pragma once

// The neural model runtime's public interface, for the engines and tools:
//   MultiArray           arrays of float16/float32/double/int32, own or over caller memory
//   FeatureProvider      named inputs and outputs (DictionaryFeatureProvider over a map)
//   Model                load("<name>.mlmodelc", ModelConfiguration), modelDescription(),
//                        predict(inputs, PredictionOptions{outputBackings})
//   loadAsync, predictAsync  the same on a thread of their own, awaited through a future
//   tensor operations    softmax, top-k, gather... on arrays along an axis
//   array conversions    casts between element types, to and from plain vectors
//   RuntimeError         every failure, with a description fit to show
//   GraphBuilder         writes model folders from code (tests, packagers)
//   float16.h            exact IEEE half conversions
// Everything else under engines/runtime is the inside of the runtime.
#include "engines/runtime/array_conversions.h"
#include "engines/runtime/feature_provider.h"
#include "engines/runtime/float16.h"
#include "engines/runtime/graph_builder.h"
#include "engines/runtime/model.h"
#include "engines/runtime/model_configuration.h"
#include "engines/runtime/model_description.h"
#include "engines/runtime/model_tasks.h"
#include "engines/runtime/multi_array.h"
#include "engines/runtime/prediction_options.h"
#include "engines/runtime/runtime_error.h"
#include "engines/runtime/tensor_operations.h"
