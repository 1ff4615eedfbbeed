#!/usr/bin/python3
"""Writes a Whisper checkpoint of the transformers layout with random weights, and for the small
one a reference of what a model with those weights computes.

  whisper_checkpoint.py small FOLDER [--sharded]   2 layers of width 64; FOLDER/checkpoint and
                                                   FOLDER/reference (raw float32 arrays and
                                                   reference.json naming their shapes)
  whisper_checkpoint.py base FOLDER                the real shapes of Whisper base, no reference

The reference is written here from the architecture's description alone: pre-norm transformer
blocks, exact GELU, causal self-attention, cross-attention to the encoder output, output
projection tied to the token embedding, log-mel front end (periodic Hann window, power spectrum,
Slaney mel filters, log10, 8 below the top, (x + 4) / 4). It computes in float64.
"""
import json
import math
import os
import struct
import sys

import numpy as np
import torch
import torch.nn.functional as F

SAMPLE_RATE, N_FFT, HOP = 16000, 400, 160


# --- writing safetensors by hand ------------------------------------------------------------

def write_safetensors(path, tensors):
    """tensors: name -> (dtype text, numpy array already of that width)."""
    header, blobs, offset = {"__metadata__": {"format": "pt"}}, [], 0
    for name, (dtype, array) in tensors.items():
        data = np.ascontiguousarray(array).astype(array.dtype.newbyteorder("<")).tobytes()
        header[name] = {"dtype": dtype, "shape": list(array.shape),
                        "data_offsets": [offset, offset + len(data)]}
        blobs.append(data)
        offset += len(data)
    text = json.dumps(header).encode()
    text += b" " * (-len(text) % 8)
    with open(path, "wb") as f:
        f.write(struct.pack("<Q", len(text)))
        f.write(text)
        for blob in blobs:
            f.write(blob)


def stored(tensor, dtype):
    """The tensor as written in `dtype`, and the float64 values the file then holds."""
    if dtype == "F32":
        array = tensor.to(torch.float32).numpy()
        return array, torch.from_numpy(array).double()
    if dtype == "F16":
        array = tensor.to(torch.float16).numpy()
        return array, torch.from_numpy(array).double()
    bits = tensor.to(torch.bfloat16).view(torch.int16).numpy().view(np.uint16)
    return bits, tensor.to(torch.bfloat16).double()


# --- the checkpoint ---------------------------------------------------------------------------

def names_and_shapes(c):
    d, ffn = c["d_model"], c["encoder_ffn_dim"]
    shapes = {
        "model.encoder.conv1.weight": (d, c["num_mel_bins"], 3), "model.encoder.conv1.bias": (d,),
        "model.encoder.conv2.weight": (d, d, 3), "model.encoder.conv2.bias": (d,),
        "model.encoder.embed_positions.weight": (c["max_source_positions"], d),
        "model.encoder.layer_norm.weight": (d,), "model.encoder.layer_norm.bias": (d,),
        "model.decoder.embed_tokens.weight": (c["vocab_size"], d),
        "model.decoder.embed_positions.weight": (c["max_target_positions"], d),
        "model.decoder.layer_norm.weight": (d,), "model.decoder.layer_norm.bias": (d,),
    }

    def attention(prefix):
        for p in ("q_proj", "k_proj", "v_proj", "out_proj"):
            shapes[f"{prefix}.{p}.weight"] = (d, d)
            if p != "k_proj":
                shapes[f"{prefix}.{p}.bias"] = (d,)

    def block(prefix, cross):
        attention(prefix + ".self_attn")
        norms = ["self_attn_layer_norm", "final_layer_norm"]
        if cross:
            attention(prefix + ".encoder_attn")
            norms.append("encoder_attn_layer_norm")
        for n in norms:
            shapes[f"{prefix}.{n}.weight"] = (d,)
            shapes[f"{prefix}.{n}.bias"] = (d,)
        shapes[prefix + ".fc1.weight"], shapes[prefix + ".fc1.bias"] = (ffn, d), (ffn,)
        shapes[prefix + ".fc2.weight"], shapes[prefix + ".fc2.bias"] = (d, ffn), (d,)

    for i in range(c["encoder_layers"]):
        block(f"model.encoder.layers.{i}", False)
    for i in range(c["decoder_layers"]):
        block(f"model.decoder.layers.{i}", True)
    return shapes


def sinusoids(length, channels):
    increment = math.log(10000) / (channels // 2 - 1)
    inverse = torch.exp(-increment * torch.arange(channels // 2, dtype=torch.float64))
    scaled = torch.arange(length, dtype=torch.float64)[:, None] * inverse[None, :]
    return torch.cat([torch.sin(scaled), torch.cos(scaled)], dim=1)


def random_weight(name, shape, generator):
    if name.endswith("embed_positions.weight") and ".encoder." in name:
        return sinusoids(*shape)
    if "layer_norm.weight" in name:
        return 1 + 0.1 * torch.randn(shape, generator=generator, dtype=torch.float64)
    if name.endswith(".bias"):
        return 0.1 * torch.randn(shape, generator=generator, dtype=torch.float64)
    if name.endswith("embed_tokens.weight"):
        return 0.5 * torch.randn(shape, generator=generator, dtype=torch.float64)
    if name.endswith("embed_positions.weight"):
        return 0.1 * torch.randn(shape, generator=generator, dtype=torch.float64)
    fan_in = int(np.prod(shape[1:]))
    return torch.randn(shape, generator=generator, dtype=torch.float64) / math.sqrt(fan_in)


def storage_type(name, mixed):
    """The small checkpoint stores some weights in half precision, as released ones do."""
    if not mixed:
        return "F32"
    if ".fc1." in name:
        return "BF16"
    if "conv1" in name or ".encoder_attn.v_proj" in name:
        return "F16"
    return "F32"


def tokenizer_json(vocab_size, specials):
    # GPT-2's printable stand-ins for the 256 byte values.
    printable = list(range(33, 127)) + list(range(161, 173)) + list(range(174, 256))
    stand_ins, extra = {}, 0
    for b in range(256):
        if b in printable:
            stand_ins[b] = chr(b)
        else:
            stand_ins[b] = chr(256 + extra)
            extra += 1
    vocab = {stand_ins[b]: b for b in range(256)}
    merges, letters = [], "etaoinshrdlu"
    for a in letters:
        for b in letters:
            if len(vocab) >= min(specials.values()):
                break
            vocab[a + b] = len(vocab)
            merges.append(f"{a} {b}")
    added = [{"id": i, "content": t, "single_word": False, "lstrip": False, "rstrip": False,
              "normalized": False, "special": True} for t, i in specials.items()]
    for t, i in specials.items():
        vocab[t] = i
    return {"version": "1.0", "added_tokens": added, "normalizer": None,
            "pre_tokenizer": {"type": "ByteLevel", "add_prefix_space": False, "trim_offsets": True},
            "decoder": {"type": "ByteLevel"},
            "model": {"type": "BPE", "vocab": vocab, "merges": merges}}


def small_config():
    return {"d_model": 64, "encoder_layers": 2, "decoder_layers": 2, "encoder_attention_heads": 4,
            "decoder_attention_heads": 4, "encoder_ffn_dim": 256, "decoder_ffn_dim": 256,
            "num_mel_bins": 80, "vocab_size": 400, "max_source_positions": 50,
            "max_target_positions": 448}


def base_config():
    return {"d_model": 512, "encoder_layers": 6, "decoder_layers": 6, "encoder_attention_heads": 8,
            "decoder_attention_heads": 8, "encoder_ffn_dim": 2048, "decoder_ffn_dim": 2048,
            "num_mel_bins": 80, "vocab_size": 51865, "max_source_positions": 1500,
            "max_target_positions": 448}


def small_specials():
    names = ["<|endoftext|>", "<|startoftranscript|>", "<|en|>", "<|de|>", "<|fr|>",
             "<|translate|>", "<|transcribe|>", "<|startoflm|>", "<|startofprev|>",
             "<|nospeech|>", "<|notimestamps|>"]
    specials = {n: 300 + i for i, n in enumerate(names)}
    for i in range(400 - 311):
        specials[f"<|{i * 0.02:.2f}|>"] = 311 + i
    return specials


def base_specials():
    languages = ["en", "zh", "de", "es", "ru", "ko", "fr", "ja", "pt", "tr", "pl", "ca", "nl",
                 "ar", "sv", "it", "id", "hi", "fi", "vi", "he", "uk", "el", "ms", "cs", "ro",
                 "da", "hu", "ta", "no", "th", "ur", "hr", "bg", "lt", "la", "mi", "ml", "cy",
                 "sk", "te", "fa", "lv", "bn", "sr", "az", "sl", "kn", "et", "mk", "br", "eu",
                 "is", "hy", "ne", "mn", "bs", "kk", "sq", "sw", "gl", "mr", "pa", "si", "km",
                 "sn", "yo", "so", "af", "oc", "ka", "be", "tg", "sd", "gu", "am", "yi", "lo",
                 "uz", "fo", "ht", "ps", "tk", "nn", "mt", "sa", "lb", "my", "bo", "tl", "mg",
                 "as", "tt", "haw", "ln", "ha", "ba", "jw", "su"]
    specials = {"<|endoftext|>": 50257, "<|startoftranscript|>": 50258}
    for i, code in enumerate(languages):
        specials[f"<|{code}|>"] = 50259 + i
    for i, name in enumerate(["translate", "transcribe", "startoflm", "startofprev", "nocaptions",
                              "notimestamps"]):
        specials[f"<|{name}|>"] = 50358 + i
    for i in range(1501):
        specials[f"<|{i * 0.02:.2f}|>"] = 50364 + i
    return specials


def write_checkpoint(folder, config, specials, alignment_heads, sharded, mixed, seed):
    os.makedirs(folder, exist_ok=True)
    generator = torch.Generator().manual_seed(seed)
    weights, files = {}, {}
    for name, shape in names_and_shapes(config).items():
        dtype = storage_type(name, mixed)
        array, values = stored(random_weight(name, shape, generator), dtype)
        files[name] = (dtype, array)
        weights[name] = values
    if sharded:
        files["proj_out.weight"] = files["model.decoder.embed_tokens.weight"]
        names = list(files)
        shards = {"model-00001-of-00002.safetensors": names[: len(names) // 2],
                  "model-00002-of-00002.safetensors": names[len(names) // 2:]}
        for shard, members in shards.items():
            write_safetensors(os.path.join(folder, shard), {n: files[n] for n in members})
        index = {"metadata": {"total_size": 0},
                 "weight_map": {n: s for s, members in shards.items() for n in members}}
        with open(os.path.join(folder, "model.safetensors.index.json"), "w") as f:
            json.dump(index, f)
    else:
        write_safetensors(os.path.join(folder, "model.safetensors"), files)
    languages = {t: i for t, i in specials.items() if len(t) <= 7 and t[2:-2].isalpha()
                 and t not in ("<|translate|>", "<|transcribe|>")}
    generation = {
        "alignment_heads": alignment_heads, "lang_to_id": languages,
        "task_to_id": {"transcribe": specials["<|transcribe|>"],
                       "translate": specials["<|translate|>"]},
        "decoder_start_token_id": specials["<|startoftranscript|>"],
        "no_timestamps_token_id": specials["<|notimestamps|>"],
        "suppress_tokens": [1, 2, 7], "begin_suppress_tokens": [220, specials["<|endoftext|>"]],
        "is_multilingual": True,
    }
    window = config["max_source_positions"] * 2 * HOP
    preprocessor = {"feature_size": config["num_mel_bins"], "n_fft": N_FFT, "hop_length": HOP,
                    "sampling_rate": SAMPLE_RATE, "chunk_length": window // SAMPLE_RATE,
                    "n_samples": window, "padding_value": 0.0}
    documents = {"config.json": dict(config, model_type="whisper"),
                 "generation_config.json": generation,
                 "preprocessor_config.json": preprocessor,
                 "tokenizer.json": tokenizer_json(config["vocab_size"], specials),
                 "tokenizer_config.json": {"model_max_length": 1024,
                                           "tokenizer_class": "WhisperTokenizer"}}
    for name, content in documents.items():
        with open(os.path.join(folder, name), "w") as f:
            json.dump(content, f)
    return weights


# --- the reference forward pass -----------------------------------------------------------

def mel_filters(mels):
    """Slaney-style mel filter bank, area-normalised: [mels, N_FFT / 2 + 1]."""
    def hz_to_mel(hz):
        step, log_start_hz = 200.0 / 3, 1000.0
        log_step = math.log(6.4) / 27.0
        return hz / step if hz < log_start_hz else log_start_hz / step + math.log(hz / log_start_hz) / log_step

    def mel_to_hz(mel):
        step, log_start_hz = 200.0 / 3, 1000.0
        log_step = math.log(6.4) / 27.0
        log_start = log_start_hz / step
        return mel * step if mel < log_start else log_start_hz * math.exp(log_step * (mel - log_start))

    edges = np.array([mel_to_hz(m) for m in
                      np.linspace(hz_to_mel(0.0), hz_to_mel(SAMPLE_RATE / 2), mels + 2)])
    frequencies = np.linspace(0, SAMPLE_RATE / 2, N_FFT // 2 + 1)
    widths = np.diff(edges)
    ramps = edges[:, None] - frequencies[None, :]
    bank = np.zeros((mels, N_FFT // 2 + 1))
    for i in range(mels):
        lower = -ramps[i] / widths[i]
        upper = ramps[i + 2] / widths[i + 1]
        bank[i] = np.maximum(0, np.minimum(lower, upper)) * 2.0 / (edges[i + 2] - edges[i])
    return torch.from_numpy(bank)


def log_mel(audio, mels):
    window = torch.hann_window(N_FFT, periodic=True, dtype=torch.float64)
    spectrum = torch.stft(audio, N_FFT, HOP, window=window, center=True, pad_mode="reflect",
                          return_complex=True)
    power = spectrum[..., :-1].abs() ** 2
    logs = torch.clamp(mel_filters(mels) @ power, min=1e-10).log10()
    logs = torch.maximum(logs, logs.max() - 8.0)
    return (logs + 4.0) / 4.0


def layer_norm(x, w, prefix):
    return F.layer_norm(x, x.shape[-1:], w[prefix + ".weight"], w[prefix + ".bias"], eps=1e-5)


def attention(x, source, w, prefix, heads, causal, keep_weights=None):
    d = x.shape[-1]
    depth = d // heads
    q = x @ w[prefix + ".q_proj.weight"].T + w[prefix + ".q_proj.bias"]
    k = source @ w[prefix + ".k_proj.weight"].T
    v = source @ w[prefix + ".v_proj.weight"].T + w[prefix + ".v_proj.bias"]
    split = lambda t: t.reshape(t.shape[0], heads, depth).transpose(0, 1)
    scores = split(q) @ split(k).transpose(1, 2) / math.sqrt(depth)
    if causal:
        scores = scores + torch.triu(torch.full(scores.shape[-2:], -math.inf, dtype=torch.float64), 1)
    weights = scores.softmax(-1)
    if keep_weights is not None:
        keep_weights.append(weights)
    out = (weights @ split(v)).transpose(0, 1).reshape(x.shape[0], d)
    return out @ w[prefix + ".out_proj.weight"].T + w[prefix + ".out_proj.bias"], k, v


def feed_forward(x, w, prefix):
    hidden = F.gelu(x @ w[prefix + ".fc1.weight"].T + w[prefix + ".fc1.bias"])
    return hidden @ w[prefix + ".fc2.weight"].T + w[prefix + ".fc2.bias"]


def encode(mel, w, c):
    x = F.gelu(F.conv1d(mel[None], w["model.encoder.conv1.weight"], w["model.encoder.conv1.bias"],
                        padding=1))
    x = F.gelu(F.conv1d(x, w["model.encoder.conv2.weight"], w["model.encoder.conv2.bias"],
                        stride=2, padding=1))[0].T
    x = x + w["model.encoder.embed_positions.weight"][: x.shape[0]]
    for i in range(c["encoder_layers"]):
        p = f"model.encoder.layers.{i}"
        h = layer_norm(x, w, p + ".self_attn_layer_norm")
        x = x + attention(h, h, w, p + ".self_attn", c["encoder_attention_heads"], False)[0]
        x = x + feed_forward(layer_norm(x, w, p + ".final_layer_norm"), w, p)
    return layer_norm(x, w, "model.encoder.layer_norm")


def decode(tokens, encoded, w, c, alignment_heads):
    """Logits [T, vocab], alignment weights [T, frames], self-attention keys and values
    [layers × d, T]."""
    table = w["model.decoder.embed_tokens.weight"]
    x = table[tokens] + w["model.decoder.embed_positions.weight"][: len(tokens)]
    keys, values, cross_weights = [], [], []
    for i in range(c["decoder_layers"]):
        p = f"model.decoder.layers.{i}"
        h = layer_norm(x, w, p + ".self_attn_layer_norm")
        out, k, v = attention(h, h, w, p + ".self_attn", c["decoder_attention_heads"], True)
        keys.append(k.T)
        values.append(v.T)
        x = x + out
        h = layer_norm(x, w, p + ".encoder_attn_layer_norm")
        kept = []
        x = x + attention(h, encoded, w, p + ".encoder_attn", c["decoder_attention_heads"], False,
                          kept)[0]
        cross_weights.append(kept[0])
        x = x + feed_forward(layer_norm(x, w, p + ".final_layer_norm"), w, p)
    x = layer_norm(x, w, "model.decoder.layer_norm")
    alignment = torch.stack([cross_weights[l][h] for l, h in alignment_heads]).mean(0)
    return x @ table.T, alignment, torch.cat(keys), torch.cat(values)


def write_reference(folder, weights, c, specials, alignment_heads):
    os.makedirs(folder, exist_ok=True)
    arrays = {}
    window = c["max_source_positions"] * 2 * HOP
    t = torch.arange(window, dtype=torch.float64) / SAMPLE_RATE
    generator = torch.Generator().manual_seed(7)
    audio = (0.3 * torch.sin(2 * math.pi * 440 * t) * torch.exp(-3 * t)
             + 0.2 * torch.sin(2 * math.pi * (300 + 900 * t) * t)
             + 0.01 * torch.randn(window, generator=generator, dtype=torch.float64))
    audio = audio.float().double()  # what a float32 input holds
    arrays["audio"] = audio
    mel = log_mel(audio, c["num_mel_bins"])
    arrays["mel"] = mel
    encoded = encode(mel, weights, c)
    arrays["encoder"] = encoded.T
    prompt = [specials["<|startoftranscript|>"], specials["<|de|>"], specials["<|transcribe|>"],
              specials["<|notimestamps|>"], 271, 45, 290]
    logits, alignment, _, _ = decode(prompt, encoded, weights, c, alignment_heads)
    arrays["logits"], arrays["alignment"] = logits, alignment
    # The prompt cache of [start of transcript, <|fr|>, <|translate|>] over a silent window.
    silent = encode(log_mel(torch.zeros(window, dtype=torch.float64), c["num_mel_bins"]), weights, c)
    prefill = [specials["<|startoftranscript|>"], specials["<|fr|>"], specials["<|translate|>"]]
    _, _, keys, values = decode(prefill, silent, weights, c, alignment_heads)
    arrays["prefill_keys"], arrays["prefill_values"] = keys, values
    manifest = {"prompt": prompt, "prefill": {"task": 1, "language": specials["<|fr|>"]},
                "shapes": {}}
    for name, array in arrays.items():
        array.numpy().astype("<f4").tofile(os.path.join(folder, name + ".f32"))
        manifest["shapes"][name] = list(array.shape)
    with open(os.path.join(folder, "reference.json"), "w") as f:
        json.dump(manifest, f)


def main(arguments):
    size, folder = arguments[0], arguments[1]
    if size == "small":
        config, specials, heads = small_config(), small_specials(), [[1, 0], [1, 2], [0, 3]]
        weights = write_checkpoint(os.path.join(folder, "checkpoint"), config, specials, heads,
                                   "--sharded" in arguments, True, 11)
        write_reference(os.path.join(folder, "reference"), weights, config, specials, heads)
    elif size == "base":
        heads = [[3, 1], [4, 2], [4, 3], [4, 7], [5, 1], [5, 2], [5, 4], [5, 6]]
        write_checkpoint(folder, base_config(), base_specials(), heads, False, False, 5)
    else:
        sys.exit("unknown size " + size)


if __name__ == "__main__":
    main(sys.argv[1:])
