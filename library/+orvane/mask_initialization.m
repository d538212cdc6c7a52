function varargout = mask_initialization(varargin)
%MASK_INITIALIZATION The configuration block's settings for a receiver or transmitter mask.
%   [V1, V2, ...] = orvane.mask_initialization(NAME1, NAME2, ...) returns each setting of the
%   orvane_setup block of the current block's radio, orvane_setup('GetParam', NAME), unchanged:
%   the file names as text ('' without a configuration block), the sample time factor as
%   str2num makes it of the configuration block's text (1 without one). The block's S-function
%   checks them, so a bad setting is reported under its own name.
%
%   Runs as the mask initialization of orvane_rx and orvane_tx blocks, while Simulink holds the
%   block being initialised as the current block (gcb), which is what GetParam looks up.

varargout = cell(1, nargin);
for k = 1:nargin
  varargout{k} = orvane_setup('GetParam', varargin{k});
end
end
